# SPDX-License-Identifier: MIT
# Blender 3.4's two OBJ importers on keep-everything merges, face by face: run as
#   blender -b --factory-startup --python tests/readers/blender-faces.py -- \
#       TESSMOOR-MERGE WORK MODEL.obj...
# Each model is merged alone into WORK/out (a folder of its own, reached
# through a link too) and all are merged together; each importer reads every
# source and every merge, and per face its corners' positions and texture
# coordinates, its material's colour and its image must be the same. Prints
# one line per importer and what differs; exits 1 when anything does.
import os
import subprocess
import sys

import bpy

argv = sys.argv[sys.argv.index("--") + 1:]
batch, work, models = os.path.abspath(argv[0]), os.path.abspath(argv[1]), argv[2:]
real = os.path.join(work, "real", "deep")
os.makedirs(real, exist_ok=True)
link = os.path.join(work, "link")
if not os.path.islink(link):
    os.symlink(real, link)


def look(mat):
    if mat is None:
        return "no material"
    colour = list(mat.diffuse_color)[:3]
    image = ""
    if mat.use_nodes and mat.node_tree:
        for node in mat.node_tree.nodes:
            if node.type == "BSDF_PRINCIPLED":
                colour = list(node.inputs["Base Color"].default_value)[:3]
            if node.type == "TEX_IMAGE" and node.image is not None:
                image = os.path.realpath(bpy.path.abspath(node.image.filepath))
    return "Kd %s %s" % (" ".join("%.3f" % c for c in colour), image)


def faces(importer, path):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    if importer == "import_scene.obj":
        bpy.ops.import_scene.obj(filepath=path)
    else:
        bpy.ops.wm.obj_import(filepath=path)
    found = []
    for ob in bpy.context.scene.objects:
        if ob.type != "MESH":
            continue
        mesh = ob.data
        uv = mesh.uv_layers.active
        for polygon in mesh.polygons:
            corners = []
            for loop in polygon.loop_indices:
                co = ob.matrix_world @ mesh.vertices[mesh.loops[loop].vertex_index].co
                corner = "(%.4f %.4f %.4f" % tuple(co)
                if uv is not None:
                    corner += " uv %.4f %.4f" % tuple(uv.data[loop].uv)
                corners.append(corner + ")")
            slot = ob.material_slots[polygon.material_index].material if ob.material_slots else None
            found.append(" ".join(corners) + " " + look(slot))
    return sorted(found)


def merge(sources, target):
    subprocess.run([batch, "-q", "--keep-all", "-o", target] + sources, check=True,
                   stderr=subprocess.DEVNULL)


failed = False
for importer in ("wm.obj_import", "import_scene.obj"):
    alone_same = 0
    every = []
    differing = []
    unreadable = []
    for model in models:
        try:
            source = faces(importer, model)
        except RuntimeError:
            unreadable.append(os.path.basename(model))
            continue
        every += source
        same = True
        for folder in (real, link):
            target = os.path.join(folder, "alone.obj")
            merge([model], target)
            if faces(importer, target) != source:
                same = False
        if same:
            alone_same += 1
        else:
            differing.append(os.path.basename(model))
    all_same = []
    for folder in (real, link):
        target = os.path.join(folder, "all.obj")
        merge([m for m in models if os.path.basename(m) not in unreadable], target)
        merged = faces(importer, target)
        all_same.append(merged == sorted(every))
        if merged != sorted(every):
            only = sorted(set(merged) - set(every))
            missing = sorted(set(every) - set(merged))
            print("  all merged, %s: %d faces only merged, e.g. %s; %d only alone, e.g. %s"
                  % (folder, len(only), only[:1], len(missing), missing[:1]))
    print("%s: %d of %d models read alike alone; all %d faces of all merged alike: %s; "
          "differing: %s; the source unreadable: %s"
          % (importer, alone_same, len(models) - len(unreadable), len(every), all_same,
             ", ".join(differing) or "none", ", ".join(unreadable) or "none"))
    failed = failed or differing or not all(all_same)
sys.exit(1 if failed else 0)
