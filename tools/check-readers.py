#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Which OBJ readers read a merged file.

Merges a small folder with bench/merge-folder, then opens the merged file with
every reader that is installed and prints the vertices and faces each one
finds. Each reader also opens a control: the same records without the leading
blanks and blank lines, which shows that a reader that finds nothing in the
merged file stops at its layout, not at its records. The last column is the
same folder merged keeping everything (merge-folder --keep-all).

Usage: tools/check-readers.py [BUILD_DIR]   (default: build)
The readers: tools/install-deps.sh readers
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

# Three models: a triangle; a quad and a triangle given by relative references,
# with a normal and a comment; a triangle with CR LF line ends and an object
# name. Four polygons, five triangles, ten vertices in all.
MODELS = {
    "a.obj": b"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
    "b.obj": b"# quad\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\nvn 0 0 1\nf 1 2 3 4\nf -4 -3 -2\n",
    "c.obj": b"o tip\r\nv 0 0 2\r\nv 1 0 2\r\nv 0 1 2\r\nf 1 2 3\r\n",
}
EXPECTED = (10, "4 polygons = 5 triangles")
# The polygons by zero-based vertex index, for the readers that hand them out.
POLYGONS = [[0, 1, 2], [3, 4, 5, 6], [3, 4, 5], [7, 8, 9]]


def tinyobjloader_counts(path):
    import tinyobjloader

    reader = tinyobjloader.ObjReader()
    config = tinyobjloader.ObjReaderConfig()
    config.triangulate = False
    if not reader.ParseFromFile(path, config):
        raise RuntimeError(reader.Error().strip() or "parse failed")
    polygons = []
    for shape in reader.GetShapes():
        indices = [index.vertex_index for index in shape.mesh.indices]
        for size in shape.mesh.num_face_vertices:
            polygons.append(indices[:size])
            indices = indices[size:]
    return len(reader.GetAttrib().vertices) // 3, polygons


def assimp_counts(path):
    result = subprocess.run(["assimp", "info", path], capture_output=True, text=True)
    found = dict(re.findall(r"^(Vertices|Faces):\s+(\d+)", result.stdout, re.M))
    if result.returncode != 0 or not found:
        errors = [line for line in (result.stdout + result.stderr).splitlines() if "ERROR" in line]
        raise RuntimeError(errors[0].split(": ")[-1] if errors else f"exit {result.returncode}")
    return int(found["Vertices"]), int(found["Faces"])


def pywavefront_counts(path):
    import logging

    import pywavefront

    logging.getLogger("pywavefront").setLevel(logging.ERROR)
    scene = pywavefront.Wavefront(path, collect_faces=True, create_materials=True)
    return len(scene.vertices), sum(len(mesh.faces) for mesh in scene.mesh_list)


def meshio_counts(path):
    import meshio

    mesh = meshio.read(path, file_format="obj")
    return len(mesh.points), [list(cell) for block in mesh.cells for cell in block.data]


def ctmconv_counts(path):
    # ctmconv reads OBJ into its own mesh and writes it back out as OBJ.
    out = path + ".ctmconv.obj"
    result = subprocess.run(["ctmconv", path, out], capture_output=True, text=True)
    if not os.path.exists(out):
        errors = [line for line in result.stdout.splitlines() if "Error" in line]
        raise RuntimeError(errors[0].split("... ")[-1] if errors else f"exit {result.returncode}")
    with open(out, "rb") as written:
        lines = written.read().splitlines()
    os.remove(out)
    return sum(line.startswith(b"v ") for line in lines), sum(line.startswith(b"f ") for line in lines)


# (name, how to count, what must be importable or on PATH, Debian package)
READERS = [
    ("tinyobjloader 2.0 (Python)", tinyobjloader_counts, "tinyobjloader", "python3-tinyobjloader"),
    ("Assimp 5.2 (assimp info)", assimp_counts, "assimp", "assimp-utils"),
    ("PyWavefront 1.3", pywavefront_counts, "pywavefront", "python3-pywavefront"),
    ("meshio 7.0", meshio_counts, "meshio", "python3-meshio"),
    ("OpenCTM 1.0 (ctmconv)", ctmconv_counts, "ctmconv", "openctm-tools"),
]


def available(need):
    if shutil.which(need):
        return True
    try:
        __import__(need)
        return True
    except ImportError:
        return False


def describe(counts, path):
    try:
        vertices, faces = counts(path)
    except Exception as error:  # a reader's failure is a result here
        return f"fails: {str(error).splitlines()[0][:60]}"
    if isinstance(faces, list):
        same = "the same" if sorted(map(list, faces)) == sorted(POLYGONS) else "other"
        return f"{vertices} vertices, {len(faces)} faces ({same} polygons)"
    return f"{vertices} vertices, {faces} faces"


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    merge = os.path.join(build, "bench", "merge-folder")
    if not os.access(merge, os.X_OK):
        sys.exit(f"{merge} is missing: build the project first")
    with tempfile.TemporaryDirectory() as work:
        folder = os.path.join(work, "models")
        os.mkdir(folder)
        for name, data in MODELS.items():
            with open(os.path.join(folder, name), "wb") as model:
                model.write(data)
        merged = os.path.join(work, "merged.obj")
        subprocess.run([merge, folder, merged], check=True, stdout=subprocess.DEVNULL)
        kept = os.path.join(work, "kept.obj")
        subprocess.run([merge, "--keep-all", folder, kept], check=True, stdout=subprocess.DEVNULL)
        control = os.path.join(work, "control.obj")
        with open(merged, "rb") as source, open(control, "wb") as plain:
            for line in source.read().split(b"\r\n"):
                if line.strip():
                    plain.write(line.lstrip(b" ") + b"\r\n")

        print(f"merged {len(MODELS)} models: {EXPECTED[0]} vertices, {EXPECTED[1]}")
        print(f"{'reader':28} | {'the merged file':42} | {'same records, not indented':42} | "
              "keeping everything")
        for name, counts, need, package in READERS:
            if not available(need):
                print(f"{name:28} | not installed (apt-get install {package})")
                continue
            print(f"{name:28} | {describe(counts, merged):42} | {describe(counts, control):42} | "
                  f"{describe(counts, kept)}")


if __name__ == "__main__":
    main()
