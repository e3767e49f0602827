#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a tracked source file or script lacks its SPDX line at the top
# (tools/add-spdx.sh puts it there).
set -euo pipefail
"$(dirname "$0")/add-spdx.sh" --check
echo "Every source file and script names its licence"
