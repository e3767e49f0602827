#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compares the batch command of two builds on folders of models: every mode
# (the default merge, --keep-all, --vertex-indices-only, glTF binary and .gltf
# with its .bin), on 1, 3 and all CPUs
# (taskset), to a file (the model and its library) and to standard output.
# The bytes, the messages and the exit status must be the same; each
# difference is one line, and the last line counts the runs.
# Usage: tools/compare-builds.sh NEW-TESSMOOR-MERGE OLD-TESSMOOR-MERGE FOLDER...
set -uo pipefail
new=$1
old=$2
shift 2
all=$(($(nproc) - 1))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=0
differences=0
for folder in "$@"; do
    for mode in "" --keep-all --vertex-indices-only --format=glb --format=gltf; do
        for cpus in 0 0-2 "0-$all"; do
            rm -rf "$work/old" "$work/new"
            mkdir "$work/old" "$work/new"
            for side in old new; do
                program=$old
                [ "$side" = new ] && program=$new
                # shellcheck disable=SC2086  # an empty mode is no argument
                taskset -c "$cpus" "$program" -q $mode -o "$work/$side/m.obj" "$folder" \
                    2>"$work/$side/err"
                echo $? >"$work/$side/status"
                sed -i "s#$work/$side/#OUT/#g" "$work/$side/err"
                # shellcheck disable=SC2086
                taskset -c "$cpus" "$program" -q $mode "$folder" - 2>"$work/$side/err-" |
                    cksum >"$work/$side/stdout"
            done
            runs=$((runs + 2))
            if ! diff -r "$work/old" "$work/new" >/dev/null; then
                echo "differ: $folder ${mode:-default} on CPUs $cpus" >&2
                differences=$((differences + 1))
            fi
        done
    done
done
echo "$runs runs, $differences with differences"
[ "$differences" -eq 0 ]
