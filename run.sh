#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh run
# The tests (and GoogleTest) are ./test.sh's business; both commands share
# build/ and each states the option, so neither inherits the other's choice.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSMOOR_TESTS=OFF >/dev/null
cmake --build build
if [ -x build/app/tessmoor ]; then
    exec build/app/tessmoor
fi
echo "Built the engine and bench/merge-folder (build/bench/merge-folder)."
