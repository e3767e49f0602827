# SPDX-License-Identifier: MIT
# Blender's two OBJ exporters on one small scene: a cube with a plain and a
# textured material and a cylinder with 12-gon caps, exported by the legacy
# exporter (legacy.obj) and, with the plain colour changed, by the new one
# (modern.obj), so that the two libraries clash in their material names.
# Usage: blender -b --factory-startup --python tools/make-blender-exports.py -- FOLDER
import os
import sys

import bpy
out = sys.argv[sys.argv.index('--') + 1]
bpy.ops.wm.read_factory_settings(use_empty=True)
img = bpy.data.images.new("skin", 8, 8)
img.pixels = [((i // 4) % 3) / 2.0 for i in range(8 * 8 * 4)]
img.filepath_raw = os.path.join(out, "skin.png"); img.file_format = 'PNG'; img.save()
def material(name, colour, textured):
    m = bpy.data.materials.new(name); m.use_nodes = True
    bsdf = m.node_tree.nodes["Principled BSDF"]
    bsdf.inputs["Base Color"].default_value = colour
    if textured:
        t = m.node_tree.nodes.new("ShaderNodeTexImage"); t.image = img
        m.node_tree.links.new(t.outputs["Color"], bsdf.inputs["Base Color"])
    return m
bpy.ops.mesh.primitive_cube_add(location=(0, 0, 0)); cube = bpy.context.object
cube.data.materials.append(material("paint", (1, 0, 0, 1), False))
cube.data.materials.append(material("skin", (1, 1, 1, 1), True))
for i, p in enumerate(cube.data.polygons): p.material_index = i % 2
bpy.ops.mesh.primitive_cylinder_add(vertices=12, location=(3, 0, 0)); cyl = bpy.context.object
cyl.data.materials.append(material("paint.001", (0, 0, 1, 1), False))
bpy.ops.object.select_all(action='SELECT')
bpy.ops.export_scene.obj(filepath=os.path.join(out, "legacy.obj"))
bpy.data.materials["paint"].node_tree.nodes["Principled BSDF"].inputs["Base Color"].default_value = (0, 1, 0, 1)
bpy.ops.wm.obj_export(filepath=os.path.join(out, "modern.obj"))
