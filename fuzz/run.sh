#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the engine's fuzz target with clang and runs it for SECONDS (default 60).
# Usage: fuzz/run.sh [SECONDS] [BUILD_FOLDER]
# New inputs go to BUILD_FOLDER/fuzz-corpus (kept between runs); the committed
# seeds in fuzz/corpus are read, never written. A finding is saved under
# BUILD_FOLDER/fuzz-findings and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build-fuzz}

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTESSMOOR_FUZZ=ON -DTESSMOOR_GUI=OFF -DTESSMOOR_TESTS=OFF >/dev/null
cmake --build "$build" --target merge_fuzzer

mkdir -p "$build/fuzz-corpus" "$build/fuzz-findings"
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:print_stacktrace=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
log="$build/fuzz.log"
status=0
"$build/fuzz/merge_fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=20 \
    -rss_limit_mb=2048 -dict=fuzz/obj.dict -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-findings/" \
    "$build/fuzz-corpus" fuzz/corpus >"$log" 2>&1 || status=$?
grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|DONE|invariant violated|ERROR' "$log" || true
if [ "$status" -ne 0 ]; then
    tail -n 60 "$log" >&2
    echo "The fuzzer found a fault; the input is in $build/fuzz-findings/ (log: $log)" >&2
    exit "$status"
fi
echo "fuzz: no finding in ${seconds} s"
