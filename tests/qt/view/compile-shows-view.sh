#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The real program under a virtual X display and a window manager: a compile
# of a folder of several models opens the merged model's window (the message
# answered, the save dialog cancelled), and closing the main window closes it
# and ends the program.
# Usage: compile-shows-view.sh PATH-TO-TESSMOOR [SCREENSHOT.png]
# With SCREENSHOT.png it also saves a picture of the model's window.
set -euo pipefail
program=$1
screenshot=${2:-}

source "$(dirname "$0")/../x-session.sh"
start_program_in_castle "$program"
[ -z "$(xdotool search --onlyvisible --name '^Merged Model$' 2>/dev/null || true)" ] ||
    fail "the model's window shows before any compile"
compile_and_cancel_the_save

view=$(wait_for_name "Merged Model")
echo "model window $view: \"$(xdotool getwindowname "$view")\""
if [ -n "$screenshot" ]; then
    wmctrl -i -r "$view" -e 0,200,120,800,600
    xdotool windowactivate --sync "$view"
    sleep 2  # the window manager's frame, and a frame at rest
    read -r left top width height < <(frame_of "$view")
    import -window root -crop "${width}x${height}+${left}+${top}" +repage "$screenshot"
    echo "screenshot $screenshot"
fi

close_window "$window"
wait_for_end "$app"
[ -z "$(xdotool search --onlyvisible --name '^Merged Model$' 2>/dev/null || true)" ] ||
    fail "the model's window outlived the main window"
echo "PASS: the compile showed the model's window, and closing the main window closed it"
