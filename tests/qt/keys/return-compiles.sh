#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The real program under a virtual X display and a window manager, worked
# with the keyboard alone: Tab to "Compile Models", Return presses it; Return
# answers the message; the name typed into the save dialog and Return save
# the merged model, which must hold the batch command's bytes for the folder.
# Usage: return-compiles.sh PATH-TO-TESSMOOR PATH-TO-TESSMOOR-MERGE [SHOTS-FOLDER]
# With SHOTS-FOLDER it saves a picture of the screen after each step.
set -euo pipefail
program=$1 batch=$2 shots=${3:-}

source "$(dirname "$0")/../x-session.sh"
start_display 1280x800
export HOME=$work/home XDG_CONFIG_HOME=$work/config
models=$work/models
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$models"
printf 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n' >"$models/a.obj"
printf 'v 0 0 1\r\nv 1 0 1\r\nv 0 1 1\r\nf -3 -2 -1\r\n' >"$models/b.obj"
unset QT_QPA_PLATFORM

step=0
shot() {
    step=$((step + 1))
    [ -z "$shots" ] || import -window root "$shots/return-$step-$1.png"
}

# A window in front that is not one of WINDOWS, within 10 s. The merged
# model's own window opens with the compile, in a race with the message, and
# takes no keys of this script, so it never counts.
new_window() {
    local id
    for _ in $(seq 100); do
        for id in $(xdotool search --onlyvisible --name . 2>/dev/null | grep -vxF "${@/#/-e}" || true); do
            [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "Merged Model" ] && continue
            echo "$id"
            return
        done
        sleep 0.1
    done
    fail "no new window after: $*"
}

cd "$models"
"$program" &
app=$!
pids+=($app)
window=$(find_window "$app")
xdotool windowactivate --sync "$window"
sleep 0.5
# The file list has the focus at start; the button is next in the tab order.
xdotool key Tab
sleep 0.3
shot button-focused
xdotool key Return
message=$(new_window "$window")
echo "Return on the focused button: \"$(xdotool getwindowname "$message")\""
sleep 0.3
shot message
xdotool windowactivate --sync "$message" key Return
dialog=$(new_window "$window" "$message")
echo "Return on the message: \"$(xdotool getwindowname "$dialog")\""
sleep 0.5
xdotool windowactivate --sync "$dialog" type --delay 20 "$work/merged"
shot name-typed
xdotool key Return
for _ in $(seq 100); do [ -s "$work/merged.obj" ] && break; sleep 0.1; done
[ -s "$work/merged.obj" ] || fail "nothing was saved"
sleep 0.5
shot saved
"$batch" -q "$models" "$work/expected.obj"
cmp "$work/merged.obj" "$work/expected.obj" || fail "the saved model is not the folder's merge"
echo "saved $(wc -c <"$work/merged.obj") bytes, the batch command's merge of the folder"

close_window "$window"
wait_for_end "$app"
echo "PASS: Return pressed the focused button, and the keyboard alone saved the merge"
