#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a test program on a virtual X display of its own, with a window
# manager, so that OpenGL can draw (Mesa's software renderer, whatever
# graphics the machine has: drawn pixels are the same everywhere). Qt's
# offscreen platform would draw through the same display, but its windows
# with an OpenGL widget fail on the second frame of Qt 6.4's compositing.
# Usage: on-display.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
source "$(dirname "$0")/x-session.sh"
start_display 1280x800
export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
"$@"
