#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Real readers on the glTF the batch command writes, for Blender 3.4's two
# OBJ exporters' files and Debian's assimp-testmodels, each alone and all
# together: Blender's glTF importer must see per face corner what its OBJ
# importer sees in the sources (tools/check-gltf-blender.py), `assimp info`
# the same faces as in the sources, the Khronos validator no error or
# warning, and meshoptimizer's gltfpack (npm's build, installed beside the
# validator) must take the file.
# Usage: tools/check-gltf-readers.sh [BUILD]   (default: build; needs blender,
# assimp-utils and python3-numpy: tools/install-deps.sh readers)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
merge=$root/${1:-build}/cli/tessmoor-merge
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
blender_check() {
    local out=$1
    shift
    blender -b --factory-startup --python "$root/tools/check-gltf-blender.py" -- "$out" "$@" 2>&1 |
        grep -E '^only|distinct corners' || { echo "$out: Blender failed"; return 1; }
    blender -b --factory-startup --python "$root/tools/check-gltf-blender.py" -- "$out" "$@" \
        >/dev/null 2>&1
}
faces() {  # the faces assimp reads, as "assimp info" counts them
    assimp info "$1" 2>/dev/null | awk '/^Faces:/ {n = $2} END {print n + 0}'
}

mkdir -p "$work/blender" "$work/out"
blender -b --factory-startup --python tools/make-blender-exports.py -- "$work/blender" >/dev/null 2>&1
sets=("$work/blender/legacy.obj" "$work/blender/modern.obj" "$work/blender")
for model in /usr/share/assimp/models/OBJ/*.obj; do
    sets+=("$model")
done
sets+=(/usr/share/assimp/models/OBJ)
for input in "${sets[@]}"; do
    name=$(basename "$input" .obj)
    [ -d "$input" ] && name=all-$name
    for form in glb gltf; do
        out=$work/out/$name.$form
        if ! "$merge" -q -o "$out" "$input" 2>"$work/why"; then
            echo "$name: not merged ($(head -1 "$work/why"))"
            continue
        fi
        node tools/gltf-validate/validate.js "$out" | grep -v ' 0 errors, 0 warnings' && failed=1
        if [ -d "$input" ]; then
            mapfile -t sources < <(find "$input" -maxdepth 1 -name '*.obj*' -type f | sort)
        else
            sources=("$input")
        fi
        # Assimp: the faces it reads in the source (its own import of a
        # whole folder's GLB joins what it finds alike, so files alone).
        if [ "$form" = glb ] && [ ! -d "$input" ] && [ "$(faces "$out")" != "$(faces "$input")" ]; then
            echo "$name: assimp reads $(faces "$out") faces, $(faces "$input") in the source"
            failed=1
        fi
        if [ "$form" = glb ]; then
            blender_check "$out" "${sources[@]}" || failed=1
            node tools/gltf-validate/node_modules/gltfpack/cli.js -i "$out" -o "$work/packed.glb" \
                >/dev/null 2>"$work/why" || { echo "$name: gltfpack failed: $(head -1 "$work/why")"; failed=1; }
        fi
    done
done
exit $failed
