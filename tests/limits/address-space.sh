#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the batch command and merge-folder under a range of address-space
# limits (ulimit -v) on a small folder. At each limit a run either merges, to
# the same bytes as without a limit, or fails with exit status 1 and the one
# memory message, leaving the old output as it was and no temporary beside
# it; never a signal, an abort or another message.
# Usage: address-space.sh PATH-TO-TESSMOOR-MERGE PATH-TO-MERGE-FOLDER
set -euo pipefail
batch=$1
merge_folder=$2
memory="There is not enough memory to merge these models."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/models" "$work/out"
printf 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n' >"$work/models/a.obj"
printf 'v 0 0 1\r\nv 1 0 1\r\nv 0 1 1\r\nf 1 2 3\r\n' >"$work/models/b.obj"
# About 9 MB, so that the merge's own buffers meet the limit too, not only
# the threads' start.
awk 'BEGIN { for (i = 1; i <= 300000; i++) { printf "v %d.5 %d.25 0.125\n", i, i; \
    if (i > 2) printf "f %d %d %d\n", i - 2, i - 1, i } }' >"$work/models/c.obj"
"$merge_folder" "$work/models" "$work/expected.obj"
# Under the output's name: the model names its library by it.
mkdir "$work/kept"
"$batch" -q --keep-all "$work/models" "$work/kept/merged.obj"
want=$work/expected.obj

failed=0
merged=0
refused=0
check() {  # NAME LIMIT PROGRAM ARGS...
    local name=$1 limit=$2
    shift 2
    local out=$work/out/merged.obj
    printf 'old output\n' >"$out"
    local status=0
    (ulimit -v "$limit" && exec "$@" 2>"$work/err") || status=$?
    local err
    err=$(cat "$work/err")
    local leftover
    leftover=$(find "$work/out" -mindepth 1 ! -name merged.obj ! -name merged.mtl)
    # The batch command names itself before its messages; merge-folder does not.
    local expected=$memory
    case $name in tessmoor-merge*) expected="tessmoor-merge: $memory" ;; esac
    if [ "$status" -eq 0 ] && cmp -s "$out" "$want" && [ -z "$err" ]; then
        merged=$((merged + 1))
    elif [ "$status" -eq 1 ] && [ "$err" = "$expected" ] &&
        [ "$(cat "$out")" = "old output" ]; then
        refused=$((refused + 1))
    else
        echo "FAIL: $name under ulimit -v $limit: exit status $status, stderr: ${err:-(none)}" >&2
        failed=1
    fi
    if [ -n "$leftover" ]; then
        echo "FAIL: $name under ulimit -v $limit left $leftover" >&2
        failed=1
    fi
}

# From just above what the dynamic loader needs to more than the merge needs.
for limit in 10000 12000 16000 20000 30000 40000 50000 60000 80000 100000 120000 160000 \
    250000 400000; do
    check "tessmoor-merge" "$limit" "$batch" -q "$work/models" "$work/out/merged.obj"
    check "merge-folder" "$limit" "$merge_folder" "$work/models" "$work/out/merged.obj"
    check "merge-folder --threads 2" "$limit" "$merge_folder" --threads 2 "$work/models" \
        "$work/out/merged.obj"
    want=$work/kept/merged.obj
    check "tessmoor-merge --keep-all" "$limit" "$batch" -q --keep-all "$work/models" \
        "$work/out/merged.obj"
    want=$work/expected.obj
done
echo "$merged runs merged, $refused ended in the memory message"
if [ "$merged" -eq 0 ] || [ "$refused" -eq 0 ]; then
    echo "FAIL: the limits above should give both outcomes" >&2
    failed=1
fi
[ "$failed" -eq 0 ] && echo PASS
exit "$failed"
