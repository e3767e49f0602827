#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows stage of the test command: builds the engine, the file layer,
# merge-folder, tessmoor-merge and the engine's tests as static Windows
# executables with mingw-w64 (build-windows/), runs the tests under Wine, and
# checks that merge-folder.exe and tessmoor-merge.exe write exactly the bytes
# of the Linux build's programs for a generated benchmark folder and for every
# committed fuzz seed, that tessmoor-merge.exe answers its command line as the
# Linux build does, and that the save refuses what it must refuse.
# Usage: tools/windows-stage.sh [LINUX_BUILD_FOLDER]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
linux=${1:-build}
out=$root/build-windows
jobs=${JOBS:-$(nproc)}
start=$SECONDS
# The merging programs whose Windows build must write the Linux build's bytes,
# by their path in a build folder; each takes FOLDER OUTPUT. A program added
# here (the batch command) is built by both builds and compared alike.
programs=(bench/merge-folder cli/tessmoor-merge)

# GoogleTest from Debian's sources, built once with the cross compiler.
toolchain=$root/cmake/mingw-w64-x86_64.cmake
gtest=$out/googletest
if [ ! -f "$gtest/install/lib/libgtest.a" ]; then
    cmake -S /usr/src/googletest -B "$gtest/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
          -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest/install" >/dev/null
    cmake --build "$gtest/build" -j "$jobs" >/dev/null
    cmake --install "$gtest/build" >/dev/null
fi

cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTESSMOOR_GUI=OFF -DTESSMOOR_TESTS=ON -DGTest_DIR="$gtest/install/lib/cmake/GTest" >/dev/null
cmake --build "$out" -j "$jobs"
# The Linux side of the comparison.
if [ ! -f "$linux/build.ninja" ]; then
    cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$linux" -j "$jobs" --target generate-models "${programs[@]##*/}"

# Wine with a prefix of its own, no display, no dialogs, no installers of
# Mono or Gecko; its server is stopped however the stage ends.
export WINEPREFIX=$out/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine turns Windows names into the file system's bytes through the locale: a
# root without one (C, POSIX) cannot hold "café.obj". C.UTF-8 is always there.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
wine=/usr/lib/wine/wine64
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot --init >/dev/null 2>&1
fi

echo "== engine tests under Wine"
"$wine" "$out/tests/engine_tests.exe" --gtest_brief=1

work=$out/compare
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

# Runs each program of both builds on FOLDER; their exit status, messages and
# output bytes must be the same.
compare() {
    local name=$1 folder=$2 program base linuxStatus windowsStatus
    for program in "${programs[@]}"; do
        base=$work/$name.${program##*/}
        linuxStatus=0
        windowsStatus=0
        "$linux/$program" "$folder" "$base.linux.obj" 2>"$base.linux.err" || linuxStatus=$?
        "$wine" "$out/$program.exe" "$folder" "$base.windows.obj" 2>"$base.windows.err" ||
            windowsStatus=$?
        tr -d '\r' <"$base.windows.err" >"$base.windows.msg"
        if [ "$linuxStatus" != "$windowsStatus" ]; then
            fail "$name, $program: exit $linuxStatus on Linux, $windowsStatus on Windows"
        elif ! cmp -s "$base.linux.err" "$base.windows.msg"; then
            fail "$name, $program: messages differ: $(cat "$base.linux.err") / $(cat "$base.windows.msg")"
        elif [ "$linuxStatus" = 0 ] && ! cmp "$base.linux.obj" "$base.windows.obj"; then
            fail "$name, $program: the merged files differ"
        fi
    done
}

echo "== the same bytes as the Linux build"
mkdir -p "$work/models"
"$linux/bench/generate-models" "$work/models" 6 4 20261230 >/dev/null
compare benchmark-folder "$work/models"
echo "benchmark folder: $(du -sb "$work/models" | cut -f1) bytes in, $(stat -c %s "$work/benchmark-folder.merge-folder.linux.obj" 2>/dev/null || echo 0) bytes out"
# A folder whose name the ANSI code page cannot hold, given on the command line.
named=$work/"modèles 日本"
mkdir -p "$named"
cp "$work/models/model00.obj" "$named/été.obj"
compare unicode-names "$named"
seeds=0
for seed in fuzz/corpus/*; do
    name=seed-$(basename "$seed")
    mkdir -p "$work/$name"
    cp "$seed" "$work/$name/model.obj"
    compare "$name" "$work/$name"
    seeds=$((seeds + 1))
done
mkdir -p "$work/all-seeds"
cp fuzz/corpus/* "$work/all-seeds/"
compare all-seeds "$work/all-seeds"
echo "fuzz seeds: $seeds one by one and all in one folder"

echo "== what the save refuses, through merge-folder.exe"
faults=$work/faults
mkdir -p "$faults/out.obj" "$faults/models"
printf 'v 1 2 3\r\nf 1 1 1\r\n' >"$faults/models/a.obj"
printf 'old model\r\n' >"$faults/locked.obj"
chmod a-w "$faults/locked.obj"  # Wine shows it as a read-only file
for target in locked.obj out.obj missing/out.obj NUL; do
    before=$(cd "$faults" && find . -type f -exec md5sum {} + | sort)
    if "$wine" "$out/bench/merge-folder.exe" "$faults/models" "$faults/$target" \
        2>"$work/fault.err"; then
        fail "saving to $target did not fail"
    fi
    after=$(cd "$faults" && find . -type f -exec md5sum {} + | sort)
    [ "$before" = "$after" ] || fail "saving to $target changed the folder"
    echo "$target: $(tr -d '\r' <"$work/fault.err")"
done
chmod u+w "$faults/locked.obj"

echo "== tessmoor-merge.exe against the Linux build's tessmoor-merge"
batch=$work/batch
mkdir -p "$batch/good/folder.obj" "$batch/bad"
printf 'v 0 0 1\r\nv 1 0 1\r\nv 0 1 1\r\nf 1 2 3\r\n' >"$batch/good/b.objx"
printf '# first\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1  2 3\n' >"$batch/good/a.obj"
printf 'v 5 5 5\nf -1 -1 -1\n' >"$batch/good/C.obj.bak"
printf 'v 9 9 9\n' | tee "$batch/good/.hidden.obj" >"$batch/good/notes.txt"
printf 'v 0 0 0\n' >"$batch/bad/a.obj"
printf 'v 0 0 0\nf 1 2\n' >"$batch/bad/b.obj"
printf 'an old file the user keeps\r\n' >"$batch/kept.obj"
# A folder with its own earlier output in it, and one with no model.
mkdir -p "$batch/saved-inside" "$batch/empty"
cp "$batch/good/a.obj" "$batch/saved-inside/a.obj"
printf 'v 7 7 7\n' >"$batch/saved-inside/out.obj"
printf 'v 9 9 9\n' >"$batch/empty/notes.txt"
kept=$(md5sum <"$batch/kept.obj")
# Runs both builds with the same arguments: each must exit with STATUS, and
# standard output must be the same bytes; so must the messages (line ends
# aside) when MESSAGES is "same", and not when they hold the system's reason.
batch() {
    local name=$1 status=$2 messages=$3 base=$work/batch.$1 linuxStatus=0 windowsStatus=0
    shift 3
    "$linux/cli/tessmoor-merge" "$@" >"$base.linux.out" 2>"$base.linux.err" || linuxStatus=$?
    "$wine" "$out/cli/tessmoor-merge.exe" "$@" >"$base.windows.out" 2>"$base.windows.err" ||
        windowsStatus=$?
    tr -d '\r' <"$base.windows.err" >"$base.windows.msg"
    if [ "$linuxStatus" != "$status" ] || [ "$windowsStatus" != "$status" ]; then
        fail "$name: exit $linuxStatus on Linux, $windowsStatus on Windows, not $status"
    elif ! cmp "$base.linux.out" "$base.windows.out"; then
        fail "$name: standard output differs"
    elif [ "$messages" = same ] && ! cmp -s "$base.linux.err" "$base.windows.msg"; then
        fail "$name: messages differ: $(cat "$base.linux.err") / $(cat "$base.windows.msg")"
    fi
}
#     row                 status messages arguments
batch version             0 same  --version
batch help                0 same  --help
batch list-order          0 same  --list "$batch/good"
batch list-unicode-names  0 same  --list "$named"
batch to-a-pipe           0 same  -q "$batch/good" -
batch big-to-a-pipe       0 same  "$work/models" -
batch unknown-option      2 same  --frobnicate "$batch/good" "$batch/new.obj"
batch missing-output      2 same  "$batch/good"
batch failing-model       1 same  "$batch/bad" "$batch/kept.obj"
batch failing-model-new   1 same  --output="$batch/new.obj" "$batch/bad"
batch missing-folder      1 own   "$batch/missing" "$batch/new.obj"
batch output-left-out     0 same  "$batch/saved-inside" "$batch/saved-inside/out.obj"
batch empty-folder        1 same  "$batch/empty" "$batch/new.obj"
batch list-of-a-merge     0 same  --list "$batch/good" "$batch/new.obj"
batch surplus-operand     2 same  --list "$batch/good" "$batch/new.obj" extra
[ "$(md5sum <"$batch/kept.obj")" = "$kept" ] || fail "a failing merge changed an existing OUTPUT"
[ ! -e "$batch/new.obj" ] || fail "a failing merge wrote OUTPUT"
[ -z "$(find "$batch" -maxdepth 1 -name '.*' -newer "$batch/kept.obj")" ] ||
    fail "a failing merge left a temporary file"
# A reader that stops early ends it quietly, with exit status 1 (no signal
# there to end it as on Linux).
closed=0
"$wine" "$out/cli/tessmoor-merge.exe" "$work/models" - 2>"$work/batch.closed.err" |
    head -c 1000 >/dev/null || closed=${PIPESTATUS[0]}
closedMessage=$(tr -d '\r' <"$work/batch.closed.err")
[ "$closed" = 1 ] && [ -z "$closedMessage" ] ||
    fail "a closed pipe: exit $closed, $closedMessage"
echo "options, exit status 0, 1 and 2, the list and '-' to a pipe: as on Linux; a closed pipe: exit 1, quietly"

[ "$failures" -eq 0 ] || { echo "$failures Windows check(s) failed" >&2; exit 1; }
echo "Windows stage passed in $((SECONDS - start)) s"
