#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Khronos glTF-Validator on every glTF the suite writes: the copies the
# engine's tests leave in OUTPUTS, and the batch command's GLB and .gltf of
# Debian's assimp-testmodels, each alone and all together. Fails on any
# error or warning, and when meshoptimizer's gltfpack cannot take one.
# Usage: tests/gltf/validate.sh TESSMOOR_MERGE OUTPUTS
set -euo pipefail
merge=$1
outputs=$2
here=$(cd "$(dirname "$0")" && pwd)
validator=$here/../../tools/gltf-validate
if ! command -v node >/dev/null || [ ! -d "$validator/node_modules/gltf-validator" ] ||
    [ ! -d "$validator/node_modules/gltfpack" ]; then
    echo "The glTF validator or gltfpack is missing: run tools/install-deps.sh test" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

models=/usr/share/assimp/models/OBJ
files=()
if [ -d "$models" ]; then
    for model in "$models"/*.obj; do
        name=$(basename "$model" .obj)
        # What keeping everything refuses, glTF refuses too: those make no file.
        if "$merge" -q -o "$work/$name.glb" "$model" 2>/dev/null; then
            files+=("$work/$name.glb")
        fi
    done
    "$merge" -q -o "$work/all.glb" "$models" 2>/dev/null
    "$merge" -q -o "$work/all.gltf" "$models" 2>/dev/null
    files+=("$work/all.glb" "$work/all.gltf")
fi
while IFS= read -r -d '' file; do
    files+=("$file")
done < <(find "$outputs" \( -name '*.glb' -o -name '*.gltf' \) -print0 2>/dev/null)
[ ${#files[@]} -gt 0 ] || { echo "no glTF to validate" >&2; exit 1; }
status=0
node "$validator/validate.js" "${files[@]}" || status=1
for file in "${files[@]}"; do
    if ! node "$validator/node_modules/gltfpack/cli.js" -i "$file" -o "$work/packed.glb" \
        >/dev/null 2>"$work/why"; then
        echo "$file: gltfpack failed: $(head -1 "$work/why")"
        status=1
    fi
done
exit $status
