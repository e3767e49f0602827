#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Keeping everything saves the model and its library as a pair:
#  - killed (SIGKILL) at 20 moments of a 200 MB save, from the first reads to
#    the last writes and the renames, it leaves both old files or both new
#    ones, and nothing beside them;
#  - with the model's target made read-only midway, it says so (exit 1) and
#    leaves both old files and nothing beside them.
# Usage: kept-pair.sh PATH-TO-TESSMOOR-MERGE
set -euo pipefail
batch=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
work=$(cd "$work" && pwd -P)  # as /proc names the files
mkdir "$work/models" "$work/out" "$work/new"
# Two models of about 100 MB each, with texture coordinates and materials.
for name in a b; do
    printf 'newmtl paint\nKd 1 0 0\nmap_Kd tex/%s.png\n' "$name" >"$work/models/$name.mtl"
    awk -v name="$name" 'BEGIN { printf "mtllib %s.mtl\nvt 0 0\nusemtl paint\n", name;
        for (i = 1; i <= 2000000; i++) { printf "v %d.5 %d.25 0.125\n", i, i;
            if (i > 2) printf "f %d/1 %d/1 %d/1\n", i - 2, i - 1, i } }' >"$work/models/$name.obj"
done

failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}
old() {
    chmod -f u+w "$work/out/m.obj" || true
    printf 'old model\n' >"$work/out/m.obj"
    printf 'old library\n' >"$work/out/m.mtl"
}
# Which pair stands in out/: "old", "new", or what else.
pair() {
    local leftover
    leftover=$(find "$work/out" -mindepth 1 ! -name m.obj ! -name m.mtl)
    if [ -n "$leftover" ]; then
        echo "leftover $leftover"
    elif [ "$(cat "$work/out/m.obj")" = "old model" ] && [ "$(cat "$work/out/m.mtl")" = "old library" ]; then
        echo old
    elif cmp -s "$work/out/m.obj" "$work/new/m.obj" && cmp -s "$work/out/m.mtl" "$work/new/m.mtl"; then
        echo new
    else
        echo "mixed: model $(head -c 12 "$work/out/m.obj" | tr '\n' ' '), library $(head -c 12 "$work/out/m.mtl" | tr '\n' ' ')"
    fi
}

# The new pair, and how long a save takes here.
started=$(date +%s%N)
"$batch" -q --keep-all "$work/models" "$work/out/m.obj"
took=$((($(date +%s%N) - started) / 1000))  # microseconds
mv "$work/out/m.obj" "$work/out/m.mtl" "$work/new/"

# 20 moments from 6% to 125% of the save's time as measured: the later ones
# fall among the last writes, the syncs and the renames, or after them.
outcomes=""
for step in $(seq 1 20); do
    old
    "$batch" -q --keep-all "$work/models" "$work/out/m.obj" &
    child=$!
    sleep "$(awk -v t="$took" -v k="$step" 'BEGIN { printf "%.6f", t * k / 16 / 1e6 }')"
    kill -KILL "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
    outcome=$(pair)
    case $outcome in
    old | new) outcomes="$outcomes $outcome" ;;
    *) fail "killed at $step/16 of ${took} us: $outcome" ;;
    esac
done
echo "killed at 20 moments:$outcomes"

# writing PID: whether the process is writing its output into $work/out.
. "$(dirname "$0")/writing.sh"

# The model's target made read-only midway, once the model is being written;
# on one CPU, so that it is caught writing (a run that ends first is tried
# again).
caught=0
for attempt in 1 2 3 4 5; do
    old
    taskset -c 0 "$batch" -q --keep-all "$work/models" "$work/out/m.obj" 2>"$work/err" &
    child=$!
    while kill -0 "$child" 2>/dev/null; do
        if writing "$child"; then
            chmod a-w "$work/out/m.obj"
            caught=1
            break
        fi
        sleep 0.005
    done
    status=0
    wait "$child" || status=$?
    [ "$caught" -eq 1 ] && break
done
if [ "$caught" -eq 0 ]; then
    fail "read-only midway: the save was never caught writing"
else
    [ "$status" -eq 1 ] || fail "read-only midway: exit status $status"
    case $(cat "$work/err") in
    *"The model was not saved to \"$work/out/m.obj\": the existing file is not writable"*) ;;
    *) fail "read-only midway said: $(cat "$work/err")" ;;
    esac
    outcome=$(pair)
    [ "$outcome" = old ] || fail "read-only midway left $outcome"
fi

[ "$failed" -eq 0 ] && echo PASS
exit "$failed"
