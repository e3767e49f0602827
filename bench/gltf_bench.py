#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""glTF out benchmark: `tessmoor-merge -o OUT.glb FOLDER` against
`dd conv=fsync` of the GLB's size (the floor of a synced save), paired runs
in turn, medians; with --blender, against Blender's headless import of each
OBJ, join and GLB export; with --big-gb, the peak memory of a GLB save of a
folder of that many gigabytes (bench/generate-models' exports) against its
largest model; with --baseline, against another build's tessmoor-merge in
the same turns (the same GLB, checked: its JSON, the blanks that pad it
aside, and its binary chunk).

The folder: --files models of about --mb megabytes each, shaped like real
exports with texture coordinates and normals on every corner (f v/vt/vn).

usage: bench/gltf_bench.py [BUILD_DIR] [--work DIR] [--files 8] [--mb 12] [--runs 5]
                           [--blender] [--big-gb 8] [--baseline OTHER_BUILD_DIR]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import time


def generate(folder, files, mb, seed=1):
    """Models with v, vt, vn and faces of v/vt/vn corners, triangles and quads."""
    if os.path.isdir(folder) and len([n for n in os.listdir(folder) if n.endswith(".obj")]) == files:
        return
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    rng = random.Random(seed)
    for index in range(files):
        lines = [f"# model {index}\n", "mtllib scene.mtl\n"]
        size = 0
        vertices = 0
        part = 0
        while size < mb * 1e6:
            count = 20000
            chunk = [f"o part{part}\n"]
            chunk += [f"v {rng.uniform(-100, 100):.6f} {rng.uniform(-100, 100):.6f} "
                      f"{rng.uniform(-100, 100):.6f}\n" for _ in range(count)]
            chunk += [f"vt {rng.random():.6f} {rng.random():.6f}\n" for _ in range(count)]
            chunk += [f"vn {rng.uniform(-1, 1):.6f} {rng.uniform(-1, 1):.6f} 0.500000\n"
                      for _ in range(count)]
            chunk.append(f"usemtl material{part % 7}\n")
            first = vertices + 1
            for i in range(count - 3):
                corners = 3 if rng.random() < 0.85 else 4
                refs = [first + (i + k) % count for k in range(corners)]
                chunk.append("f " + " ".join(f"{r}/{r}/{r}" for r in refs) + "\n")
            vertices += count
            part += 1
            text = "".join(chunk)
            size += len(text)
            lines.append(text)
        with open(os.path.join(folder, f"model{index:02d}.obj"), "w") as out:
            out.writelines(lines)
    with open(os.path.join(folder, "scene.mtl"), "w") as out:
        for i in range(7):
            out.write(f"newmtl material{i}\nKd 0.{i} 0.5 0.5\nNs 100\n")


def glb_parts(glb):
    """A GLB's JSON without the blanks that pad it, and its binary chunk: a GLB
    written in place has more room for its JSON than one put together after."""
    length = int.from_bytes(glb[12:16], "little")
    return glb[20:20 + length].rstrip(b" "), glb[20 + length:]


def run(command, **kwargs):
    """Wall seconds and peak resident megabytes of a command."""
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                             **kwargs)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{' '.join(command)} failed")
    return wall, usage.ru_maxrss / 1024


BLENDER_SCRIPT = """
import sys, os
import numpy
numpy.bool = bool
import bpy
folder, out = sys.argv[sys.argv.index('--') + 1:]
bpy.ops.wm.read_factory_settings(use_empty=True)
for name in sorted(os.listdir(folder)):
    if name.endswith('.obj'):
        bpy.ops.import_scene.obj(filepath=os.path.join(folder, name))
meshes = [o for o in bpy.context.scene.objects if o.type == 'MESH']
bpy.context.view_layer.objects.active = meshes[0]
for o in meshes:
    o.select_set(True)
bpy.ops.object.join()
bpy.ops.export_scene.gltf(filepath=out, export_format='GLB')
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--work", default="/tmp/tessmoor-gltf-bench")
    parser.add_argument("--files", type=int, default=8)
    parser.add_argument("--mb", type=float, default=12)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--blender", action="store_true")
    parser.add_argument("--big-gb", type=float, default=0)
    parser.add_argument("--baseline", help="another build to time in the same turns")
    args = parser.parse_args()
    merge = os.path.join(args.build, "cli", "tessmoor-merge")
    folder = os.path.join(args.work, f"in-{args.files}x{args.mb:g}")
    generate(folder, args.files, args.mb)
    total_in = sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder))
    output = os.path.join(args.work, "merged.glb")
    dd_out = os.path.join(args.work, "dd.out")

    run([merge, "-q", "-o", output, folder])  # once, for the size and a warm cache
    size = os.path.getsize(output)
    baseline = os.path.join(args.baseline, "cli", "tessmoor-merge") if args.baseline else None
    baseline_out = os.path.join(args.work, "baseline.glb")
    if baseline:
        run([baseline, "-q", "-o", baseline_out, folder])
        with open(output, "rb") as a, open(baseline_out, "rb") as b:
            if glb_parts(a.read()) != glb_parts(b.read()):
                raise SystemExit("the baseline writes another GLB")
    ours, floors, ratios, memory, theirs, their_memory = [], [], [], [], [], []
    for _ in range(args.runs):
        os.remove(output)
        wall, rss = run([merge, "-q", "-o", output, folder])
        ours.append(wall)
        memory.append(rss)
        if baseline:
            os.remove(baseline_out)
            other, other_rss = run([baseline, "-q", "-o", baseline_out, folder])
            theirs.append(other)
            their_memory.append(other_rss)
        floor, _ = run(["dd", "if=/dev/zero", f"of={dd_out}", "bs=1M",
                        f"count={(size + (1 << 20) - 1) >> 20}", "conv=fsync", "status=none"])
        floors.append(floor)
        ratios.append(wall / floor)
        os.remove(dd_out)
    print(f"input {total_in / 1e6:.0f} MB in {args.files} models; GLB {size / 1e6:.1f} MB; "
          f"{args.runs} paired runs, medians")
    print(f"  tessmoor-merge -o OUT.glb: {statistics.median(ours):.3f} s, "
          f"{statistics.median(memory):.0f} MB peak")
    print(f"  dd conv=fsync of {size / 1e6:.1f} MB: {statistics.median(floors):.3f} s")
    print(f"  ratio: {statistics.median(ratios):.2f} (runs: "
          f"{', '.join(f'{r:.2f}' for r in ratios)})")
    if baseline:
        print(f"  baseline {args.baseline}: {statistics.median(theirs):.3f} s, "
              f"{statistics.median(their_memory):.0f} MB peak; this build takes "
              f"{statistics.median(a / b for a, b in zip(ours, theirs)):.2f} of its time")

    if args.blender:
        script = os.path.join(args.work, "blender-join.py")
        with open(script, "w") as out:
            out.write(BLENDER_SCRIPT)
        blender_out = os.path.join(args.work, "blender.glb")
        if os.path.exists(blender_out):
            os.remove(blender_out)
        # Blender's Python finds Debian's numpy only with the system's own
        # Python first: a pyenv or virtual environment in PATH hides it.
        env = {k: v for k, v in os.environ.items() if not k.startswith("PYENV")}
        env["PATH"] = os.pathsep.join(p for p in env.get("PATH", "").split(os.pathsep)
                                      if ".pyenv" not in p and "venv" not in p)
        wall, rss = run(["blender", "-b", "--factory-startup", "--python", script, "--",
                         folder, blender_out], env=env)
        if not os.path.exists(blender_out):
            raise SystemExit("Blender wrote no GLB")
        print(f"  Blender import, join, export GLB: {wall:.2f} s, {rss:.0f} MB peak; "
              f"tessmoor-merge takes 1/{wall / statistics.median(ours):.0f} of the time and "
              f"1/{rss / statistics.median(memory):.0f} of the memory")

    if args.big_gb > 0:
        big = os.path.join(args.work, f"big-{args.big_gb:g}")
        files = 8
        mb = args.big_gb * 1000 / files
        if not os.path.isdir(big) or len(os.listdir(big)) != files:
            shutil.rmtree(big, ignore_errors=True)
            os.makedirs(big)
            subprocess.run([os.path.join(args.build, "bench", "generate-models"), big, str(files),
                            str(mb)], check=True)
        largest = max(os.path.getsize(os.path.join(big, n)) for n in os.listdir(big))
        total = sum(os.path.getsize(os.path.join(big, n)) for n in os.listdir(big))
        out = os.path.join(args.work, "big.glb")
        wall, rss = run([merge, "-q", "-o", out, big], stderr=subprocess.DEVNULL)
        written = os.path.getsize(out)
        print(f"  {total / 1e9:.1f} GB in {files} models (largest {largest / 1e6:.0f} MB) to "
              f"one GLB of {written / 1e9:.2f} GB: {wall:.1f} s, {rss:.0f} MB peak, "
              f"{rss * 2**20 / largest:.2f} x the largest model")
        os.remove(out)


if __name__ == "__main__":
    main()
