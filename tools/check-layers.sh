#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a folder includes a header from a folder above it, so that every
# arrow between folders points down: the engine and the plain file layer know
# nothing of Qt or of the program built on them.
# Usage: tools/check-layers.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# Each rule: the folder whose sources are read, then what they may not include.
# "Qt" is any Qt header; a word ending in .h is that one header; any other
# word is a folder of this repository. A folder's own rule does not cover a
# subfolder that has a rule of its own. The engine's inner parts
# (merge/MergeInternals.h) are for merge/, its tests and the fuzzer only.
internals=merge/MergeInternals.h
rules=(
    "model:       Qt platform merge views window app cli"
    "merge:       Qt platform/qt views window app cli"
    "platform:    Qt platform/qt views window app cli $internals"
    "platform/qt: merge views window app cli"
    "views:       merge window app cli"
    "window:      app cli $internals"
    "cli:         Qt platform/qt views window app $internals"
    "app:         $internals"
    "bench:       $internals"
)
# Includes that break a rule and are known, as FILE:HEADER: the phase and
# renumbering benchmarks time the face renumbering alone, which only the inner
# parts offer.
allowed=("bench/engine-phases.cpp:$internals" "bench/renumber-bench.cpp:$internals")

sources() {
    local folder=$1 rule other
    local prune=()
    for rule in "${rules[@]}"; do
        other=${rule%%:*}
        if [[ $other == "$folder"/* ]]; then
            prune+=(-path "$other" -prune -o)
        fi
    done
    find "$folder" "${prune[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) -print | sort
}

failed=0
for rule in "${rules[@]}"; do
    folder=${rule%%:*}
    read -r -a forbidden <<<"${rule#*:}"
    while IFS= read -r file; do
        while IFS=: read -r line header; do
            bad=""
            for layer in "${forbidden[@]}"; do
                if [ "$layer" = Qt ]; then
                    [[ $header =~ ^Q[A-Z] || $header =~ ^Qt ]] && bad=$layer
                elif [[ $layer == *.h ]]; then
                    [ "$header" = "$layer" ] && bad=$layer
                elif [[ $header == "$layer"/* ]]; then
                    bad=$layer
                fi
            done
            # A relative climb would slip past the rules above.
            [[ $header == ../* || $header == */../* ]] && bad="a parent folder"
            [ -n "$bad" ] || continue
            for known in "${allowed[@]}"; do
                [ "$known" = "$file:$header" ] && continue 2
            done
            echo "$file:$line: includes $header ($folder may not include $bad)" >&2
            failed=1
        done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$file" |
                 sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"].*/\1:\2/')
    done < <(sources "$folder")
done
if [ "$failed" -ne 0 ]; then
    echo "Includes that point up a layer (move the code down, or pass it in from above)." >&2
    exit 1
fi
echo "Every include points down a layer"
