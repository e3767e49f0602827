#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Draws docs/screenshot.png: the program on an Xvfb display under openbox, its
# folder list on a small folder of models, after a compile with the merged
# document in the preview (the message answered, the save dialog cancelled),
# the window enlarged from the small first-start size.
# Needs tools/install-deps.sh screenshot.
# Then docs/view-screenshot.png: the merged model's window of that compile.
# Usage: tools/take-screenshot.sh [BUILD_DIR] [OUTPUT] [VIEW_OUTPUT]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
output=${2:-docs/screenshot.png}
view_output=${3:-docs/view-screenshot.png}
program=$PWD/$build/app/tessmoor
# The display, the window manager, $work, $pids and their clean-up, as the
# tests under X have them.
source tests/qt/x-session.sh
for tool in import convert; do
    command -v "$tool" >/dev/null || fail "missing $tool (tools/install-deps.sh screenshot)"
done
[ -x "$program" ] || { echo "$program is missing: build the project first" >&2; exit 1; }

# A fixed folder, so that the folder list shows a readable path.
demo=/tmp/tessmoor-demo
[ ! -e "$demo" ] || { echo "$demo exists" >&2; exit 1; }
trap 'cleanup; rm -rf "$demo"' EXIT

castle=$demo/Models/castle
castle_models "$castle"
echo "not a model" >"$castle/notes.txt"

start_display 1280x900
xsetroot -solid '#5a6b7d' 2>/dev/null || true

# A fresh store: the first start's placement.
(cd "$castle" && XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb exec "$program") \
    >"$work/program.log" 2>&1 &
pids+=($!)
window=$(xdotool search --sync --onlyvisible --name "^$caption\$" | head -n 1)
sleep 1
xdotool getwindowgeometry "$window" | sed 's/^/first start: /'

# Enlarged to the size the controls were laid out for.
wmctrl -i -r "$window" -e 0,40,40,762,546
sleep 1
xdotool mousemove --window "$window" 560 16 click 1

# The message box, then the save dialog: each is a new window in front; the
# merged model's window opens before them.
message=$(wait_for_name Tessmoor)
echo "message: $(xdotool getwindowname "$message")"
sleep 0.5
xdotool windowactivate --sync "$message" key Return
dialog=$(wait_for_name Save)
echo "dialog: $(xdotool getwindowname "$dialog")"
sleep 0.5
xdotool windowactivate --sync "$dialog" key Escape
sleep 1.5

# The merged model's window, beside the main window's place.
view=$(wait_for_name "Merged Model")
wmctrl -i -r "$view" -e 0,200,120,800,600
xdotool windowactivate --sync "$view"
sleep 2
read -r left top width height < <(frame_of "$view")
import -window root -crop "${width}x${height}+${left}+${top}" +repage -strip "$view_output"
echo "wrote $view_output ($(identify -format '%wx%h' "$view_output"))"

xdotool windowactivate --sync "$window"
sleep 0.5

# The frame on screen: the client area widened by the frame extents.
geometry=$(xwininfo -id "$window")
x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$geometry")
y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$geometry")
w=$(awk '/^ *Width:/ {print $2}' <<<"$geometry")
h=$(awk '/^ *Height:/ {print $2}' <<<"$geometry")
read -r l r t b < <(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
import -window root "$work/root.png"
convert "$work/root.png" -crop "$((w + l + r))x$((h + t + b))+$((x - l))+$((y - t))" +repage \
    -strip "$output"
echo "wrote $output ($(identify -format '%wx%h' "$output"))"
