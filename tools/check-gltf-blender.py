# SPDX-License-Identifier: MIT
# Blender's importers on a merged glTF: per face corner, the glTF importer
# must see the positions, texture coordinates, normals, material colour and
# texture image that Blender's OBJ importer sees in the source models.
# Usage: blender -b --factory-startup --python tools/check-gltf-blender.py -- OUT.glb MODEL.obj...
# Prints one line per difference and a summary; exits 1 on any difference.
import sys

import numpy

numpy.bool = bool  # Debian 12's Blender 3.4 glTF importer still uses numpy.bool
import bpy  # noqa: E402


def clear():
    bpy.ops.wm.read_factory_settings(use_empty=True)


def image_key(material):
    """The base colour image of a material: its size and a digest of its pixels."""
    if material is None or not material.use_nodes:
        return None
    for node in material.node_tree.nodes:
        if node.type == 'BSDF_PRINCIPLED':
            link = node.inputs['Base Color'].links
            if link and link[0].from_node.type == 'TEX_IMAGE' and link[0].from_node.image:
                image = link[0].from_node.image
                pixels = numpy.array(image.pixels[:], dtype=numpy.float32)
                return (tuple(image.size), round(float(pixels.sum()), 1))
    return None


def colour_key(material):
    if material is None:
        return (0.8, 0.8, 0.8)  # what Blender shows, and its OBJ importer's default
    if material.use_nodes:
        for node in material.node_tree.nodes:
            if node.type == 'BSDF_PRINCIPLED':
                base = node.inputs['Base Color']
                if base.links:
                    return 'textured'  # the image is compared instead
                return tuple(round(v, 3) for v in base.default_value[:3])
    return tuple(round(v, 3) for v in material.diffuse_color[:3])


def corners():
    """Every face corner of the scene: (position, uv, normal, colour, image)."""
    seen = set()
    faces = 0
    depsgraph = bpy.context.evaluated_depsgraph_get()
    for obj in bpy.context.scene.objects:
        if obj.type != 'MESH':
            continue
        mesh = obj.evaluated_get(depsgraph).to_mesh()
        mesh.calc_normals_split()
        uv = mesh.uv_layers.active
        world = obj.matrix_world
        rotation = world.to_3x3().normalized()
        for polygon in mesh.polygons:
            faces += 1
            material = obj.material_slots[polygon.material_index].material \
                if obj.material_slots else None
            for loop_index in polygon.loop_indices:
                loop = mesh.loops[loop_index]
                position = world @ mesh.vertices[loop.vertex_index].co
                normal = (rotation @ loop.normal).normalized()
                texcoord = tuple(round(v, 4) for v in uv.data[loop_index].uv) if uv else None
                seen.add((tuple(round(v, 4) for v in position), texcoord,
                          tuple(round(v, 2) for v in normal), colour_key(material),
                          image_key(material)))
        obj.evaluated_get(depsgraph).to_mesh_clear()
    return seen, faces


def main():
    args = sys.argv[sys.argv.index('--') + 1:]
    output, sources = args[0], args[1:]
    clear()
    for source in sources:
        bpy.ops.import_scene.obj(filepath=source)
    expected, source_faces = corners()
    clear()
    bpy.ops.import_scene.gltf(filepath=output)
    got, gltf_faces = corners()
    missing = expected - got
    extra = got - expected
    for corner in sorted(missing, key=str)[:10]:
        print('only in the sources:', corner)
    for corner in sorted(extra, key=str)[:10]:
        print('only in the glTF:   ', corner)
    print(f'{output}: {len(expected)} distinct corners in {source_faces} source faces, '
          f'{len(got)} in {gltf_faces} glTF triangles; {len(missing)} missing, {len(extra)} extra')
    sys.exit(1 if missing or extra else 0)


main()
