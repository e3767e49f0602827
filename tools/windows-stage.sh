#!/usr/bin/env bash
# The Windows stage of the test command: builds the engine, the file layer,
# merge-folder and the engine's tests as static Windows executables with
# mingw-w64 (build-windows/), runs the tests under Wine, and checks that
# merge-folder.exe writes exactly the bytes of the Linux build's merge-folder
# for a generated benchmark folder and for every committed fuzz seed, and
# that its save refuses what it must refuse.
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
programs=(bench/merge-folder)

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

[ "$failures" -eq 0 ] || { echo "$failures Windows check(s) failed" >&2; exit 1; }
echo "Windows stage passed in $((SECONDS - start)) s"
