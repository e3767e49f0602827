# SPDX-License-Identifier: MIT
# Makes the Blender 3.4 exports that the reader tests merge: run as
#   blender -b --factory-startup --python tests/readers/blender-exports.py -- FOLDER
# Each scene is exported by both of Blender's OBJ exporters (the C++ one,
# wm.obj_export, as NAME.obj; the Python one, export_scene.obj, as
# NAME-py.obj), with its materials and a texture image beside them.
import os
import sys

import bpy

folder = os.path.abspath(sys.argv[sys.argv.index("--") + 1])
os.makedirs(os.path.join(folder, "textures"), exist_ok=True)


def material(name, colour, image=None):
    mat = bpy.data.materials.new(name)
    mat.use_nodes = True
    bsdf = mat.node_tree.nodes["Principled BSDF"]
    bsdf.inputs["Base Color"].default_value = (*colour, 1.0)
    bsdf.inputs["Roughness"].default_value = 0.25
    if image is not None:
        texture = mat.node_tree.nodes.new("ShaderNodeTexImage")
        texture.image = image
        mat.node_tree.links.new(texture.outputs["Color"], bsdf.inputs["Base Color"])
    return mat


def image(name):
    img = bpy.data.images.new(name, 4, 4)
    img.pixels = [0.5] * (4 * 4 * 4)
    img.filepath_raw = os.path.join(folder, "textures", name + ".png")
    img.file_format = "PNG"
    img.save()
    return img


def export(name):
    bpy.ops.wm.obj_export(filepath=os.path.join(folder, name + ".obj"), export_materials=True,
                          path_mode="RELATIVE")
    bpy.ops.export_scene.obj(filepath=os.path.join(folder, name + "-py.obj"),
                             use_materials=True, path_mode="RELATIVE")


def scene(build, name):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    build()
    export(name)


def textured_cube():
    bpy.ops.mesh.primitive_cube_add(size=2)
    bpy.context.object.data.materials.append(material("Wood", (0.8, 0.5, 0.2), image("wood")))


def two_materials():
    bpy.ops.mesh.primitive_uv_sphere_add(segments=8, ring_count=4, location=(3, 0, 0))
    sphere = bpy.context.object
    sphere.data.materials.append(material("Red", (1, 0, 0)))
    sphere.data.materials.append(material("Blue", (0, 0, 1)))
    for polygon in sphere.data.polygons:
        polygon.material_index = polygon.index % 2
    bpy.ops.mesh.primitive_cone_add(vertices=6, location=(-3, 0, 0))
    bpy.context.object.data.materials.append(material("Red", (0.9, 0.1, 0.1)))


def no_materials():
    bpy.ops.mesh.primitive_ico_sphere_add(subdivisions=1)
    bpy.ops.mesh.primitive_plane_add(location=(0, 0, -2))


def names_with_blanks():
    bpy.ops.mesh.primitive_cylinder_add(vertices=6)
    bpy.context.object.name = "My Part"
    bpy.context.object.data.materials.append(material("Steel Grey", (0.5, 0.5, 0.55), image("steel grey")))


scene(textured_cube, "textured cube")
scene(two_materials, "two materials")
scene(no_materials, "no materials")
scene(names_with_blanks, "my part")
