#!/usr/bin/env bash
# Builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
if [ -x build/app/tessmoor ]; then
    exec build/app/tessmoor
fi
echo "Built the engine and bench/merge-folder (build/bench/merge-folder)."
