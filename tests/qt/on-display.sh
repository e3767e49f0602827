#!/usr/bin/env bash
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
# Mesa unloads its driver when the program ends, and LeakSanitizer can then no
# longer name the module of the few hundred bytes the driver keeps from its
# one-time set-up, so no suppression can match them: leaks are not looked for
# here (address and undefined-behaviour checks still are). The window's code
# is checked for leaks where OpenGL is absent (view_no_opengl_tests).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
"$@"
