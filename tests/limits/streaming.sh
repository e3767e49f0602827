#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The batch command writes the merged model as it merges it:
#  - under an address-space limit (ulimit -v) below the size of its input, it
#    merges to the same bytes as merge-folder, which holds the document whole,
#    to a file and to standard output;
#  - under a file-size limit (ulimit -f) met midway, as on a full disk, it
#    says so and leaves the old OUTPUT, and with --keep-all the old library
#    too, as they were and nothing beside them;
#  - killed while it writes (SIGKILL, SIGTERM, SIGHUP), it leaves the old
#    OUTPUT as it was and nothing beside it.
# Usage: streaming.sh PATH-TO-TESSMOOR-MERGE PATH-TO-MERGE-FOLDER
set -euo pipefail
batch=$1
merge_folder=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
work=$(cd "$work" && pwd -P)  # as /proc names the files
mkdir "$work/models" "$work/out"
# About 105 MB.
awk 'BEGIN { for (i = 1; i <= 2000000; i++) { printf "v %d.5 %d.25 0.125\n", i, i; \
    if (i > 2) printf "f %d %d %d\n", i - 2, i - 1, i } }' >"$work/models/c.obj"
printf 'v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n' >"$work/models/d.obj"
"$merge_folder" "$work/models" "$work/expected.obj"

failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}

# Two CPUs: two workers, as a small machine has; their stacks and buffers fit.
limit=80000  # KB, below the input
input_kb=$(($(stat -c %s "$work/models/c.obj") / 1024))
[ "$limit" -lt "$input_kb" ] || fail "the limit is not below the input's $input_kb KB"
status=0
(ulimit -v "$limit" && exec taskset -c 0-1 "$batch" -q "$work/models" "$work/out/merged.obj") ||
    status=$?
if [ "$status" -ne 0 ] || ! cmp -s "$work/out/merged.obj" "$work/expected.obj"; then
    fail "under ulimit -v $limit: exit status $status, or other bytes than merge-folder's"
fi
status=0
(ulimit -v "$limit" && exec taskset -c 0-1 "$batch" -q "$work/models" -) >"$work/stdout.obj" ||
    status=$?
if [ "$status" -ne 0 ] || ! cmp -s "$work/stdout.obj" "$work/expected.obj"; then
    fail "to standard output under ulimit -v $limit: exit status $status, or other bytes"
fi
rm -f "$work/out/merged.obj" "$work/stdout.obj"

# Keeping everything reads past a comment line longer than the limit allows
# and merges the model as with a short one. Each is saved as m.obj in a
# folder of its own, so that both name the same library.
mkdir "$work/long" "$work/short" "$work/kept-long" "$work/kept-short"
{ printf '# '; head -c 150000000 /dev/zero | tr '\0' 'x'; printf '\nv 1 2 3\nv 2 3 4\nv 3 4 5\nf 1 2 3\n'; } \
    >"$work/long/m.obj"
printf '# x\nv 1 2 3\nv 2 3 4\nv 3 4 5\nf 1 2 3\n' >"$work/short/m.obj"
"$batch" -q --keep-all "$work/short" "$work/kept-short/m.obj"
status=0
(ulimit -v "$limit" && exec taskset -c 0-1 "$batch" -q --keep-all "$work/long" "$work/kept-long/m.obj") ||
    status=$?
if [ "$status" -ne 0 ] || ! cmp -s "$work/kept-long/m.obj" "$work/kept-short/m.obj"; then
    fail "keeping everything, a 150 MB comment under ulimit -v $limit: exit status $status, or other bytes"
fi
rm -rf "$work/long" "$work/short" "$work/kept-long" "$work/kept-short"

# A limit met midway through, and one met in the last kilobytes, after the
# merge is done and while what it queued is still being written: the write
# fails, and the model and its library stay the old ones.
printf 'mtllib c.mtl\nusemtl red\n' >"$work/models/b.obj"
printf 'newmtl red\nKd 1 0 0\n' >"$work/models/c.mtl"
for mode in default --keep-all; do
    flags=(-q)
    [ "$mode" = default ] || flags+=("$mode")
    "$batch" "${flags[@]}" "$work/models" "$work/full.obj"
    for limit in 40000 $(($(stat -c %s "$work/full.obj") / 1024 - 2)); do
        printf 'old output\n' >"$work/out/merged.obj"
        printf 'old library\n' >"$work/out/merged.mtl"
        status=0
        message=$( (ulimit -f "$limit" && exec "$batch" "${flags[@]}" "$work/models" "$work/out/merged.obj") 2>&1) ||
            status=$?
        what="$mode under ulimit -f $limit"
        [ "$status" -eq 1 ] || fail "$what: exit status $status"
        case $message in
        *"The model was not saved to \"$work/out/merged.obj\": File too large"*) ;;
        *) fail "$what said: $message" ;;
        esac
        [ "$(cat "$work/out/merged.obj")" = "old output" ] || fail "$what: OUTPUT changed"
        [ "$(cat "$work/out/merged.mtl")" = "old library" ] || fail "$what: the library changed"
        leftover=$(find "$work/out" -mindepth 1 ! -name merged.obj ! -name merged.mtl)
        [ -z "$leftover" ] || fail "$what left $leftover"
    done
done
rm -f "$work/models/b.obj" "$work/models/c.mtl" "$work/out/merged.mtl" "$work/full.obj" "$work"/full.mtl

# writing PID: whether the process is writing its output into $work/out.
. "$(dirname "$0")/writing.sh"

for signal in KILL TERM HUP; do
    printf 'old output\n' >"$work/out/merged.obj"
    caught=0
    # One CPU makes the merge slow enough to be caught writing; a run that
    # ends first is tried again.
    for attempt in 1 2 3 4 5; do
        taskset -c 0 "$batch" -q "$work/models" "$work/out/merged.obj" 2>/dev/null &
        pid=$!
        while kill -0 "$pid" 2>/dev/null; do
            if writing "$pid"; then
                kill -s "$signal" "$pid"
                caught=1
                break
            fi
            sleep 0.005
        done
        wait "$pid" 2>/dev/null || true
        [ "$caught" -eq 1 ] && break
        printf 'old output\n' >"$work/out/merged.obj"
    done
    if [ "$caught" -eq 0 ]; then
        fail "SIG$signal: the merge was never caught writing"
        continue
    fi
    [ "$(cat "$work/out/merged.obj")" = "old output" ] || fail "SIG$signal: OUTPUT changed"
    leftover=$(find "$work/out" -mindepth 1 ! -name merged.obj)
    [ -z "$leftover" ] || fail "SIG$signal left $leftover"
done

[ "$failed" -eq 0 ] && echo PASS
exit "$failed"
