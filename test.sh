#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything and runs every test: the normal build, then the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer, then the engine's
# fuzz target for a minute (fuzz/run.sh SECONDS runs it longer). The Windows
# build of the engine and its tests runs under Wine after the normal build.
# Five checks come first: no POSIX calls above the file layer, no include
# that points up a layer, no _WIN32 outside the file layer's per-system folders
# and the tests, every source file naming its licence, and every relative link
# of the documents leading somewhere.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh test
jobs=$(nproc)
tools/check-posix-calls.sh
tools/check-layers.sh
tools/check-os-code.sh
tools/check-spdx.sh
tools/check-links.py

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSMOOR_TESTS=ON >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure -j "$jobs"
tools/windows-stage.sh build

# Any sanitizer finding, leaks included, ends the test with a failure.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSMOOR_SANITIZE=ON -DTESSMOOR_TESTS=ON >/dev/null
cmake --build build-asan
ctest --test-dir build-asan --output-on-failure -j "$jobs"

fuzz/run.sh 60 build-fuzz
