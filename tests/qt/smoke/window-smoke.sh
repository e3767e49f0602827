#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts the real program on a virtual X display with a window manager, finds
# its window by its caption, checks that it ignores SIGXFSZ, closes it as the
# close box does (the window manager's close request) and checks that the
# program ends by itself.
# Usage: window-smoke.sh PATH-TO-TESSMOOR [SCREENSHOT.png]
# With SCREENSHOT.png it also saves a picture of the window and its frame;
# TESSMOOR_SMOKE_PLACEMENT="left top width height" (twips) places it first,
# and TESSMOOR_SMOKE_FOLDER is the folder it starts in.
set -euo pipefail
program=$1
screenshot=${2:-}

source "$(dirname "$0")/../x-session.sh"
start_display 1280x800

# Never the real user's settings.
export HOME=$work/home XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME" "$XDG_CONFIG_HOME"
if [ -n "${TESSMOOR_SMOKE_PLACEMENT:-}" ]; then
    read -r left top width height <<<"$TESSMOOR_SMOKE_PLACEMENT"
    mkdir -p "$XDG_CONFIG_HOME/Tessmoor"
    printf '[Settings]\nMainLeft=%s\nMainTop=%s\nMainWidth=%s\nMainHeight=%s\n' \
        "$left" "$top" "$width" "$height" >"$XDG_CONFIG_HOME/Tessmoor/Tessmoor.conf"
fi
unset QT_QPA_PLATFORM

cd "${TESSMOOR_SMOKE_FOLDER:-$HOME}"
"$program" &
app=$!
pids+=($app)
window=$(find_window "$app")
echo "window $window: \"$(xdotool getwindowname "$window")\""

# A save past the file-size limit must fail as a full disk does, not end the
# program: SIGXFSZ (25) is ignored from the start.
ignored=$(awk '/^SigIgn:/ { print $2 }' "/proc/$app/status")
if (( (0x$ignored >> 24) & 1 )); then
    echo "SIGXFSZ ignored"
else
    echo "FAIL: the program does not ignore SIGXFSZ (SigIgn $ignored)" >&2
    exit 1
fi

if [ -n "$screenshot" ]; then
    sleep 1  # let the window manager draw the frame
    read -r left top width height < <(frame_of "$window")
    frame="${width}x${height}+${left}+${top}"
    import -window root -crop "$frame" +repage "$screenshot"
    echo "screenshot $screenshot ($frame)"
fi

close_window "$window"
wait_for_end "$app"
echo "PASS: the program ended after its window was closed"
