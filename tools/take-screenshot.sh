#!/usr/bin/env bash
# Draws docs/screenshot.png: the program on an Xvfb display under openbox, its
# folder list on a small folder of models, after a compile with the merged
# document in the preview (the message answered, the save dialog cancelled),
# the window enlarged from the small first-start size.
# Needs tools/install-deps.sh screenshot.
# Usage: tools/take-screenshot.sh [BUILD_DIR] [OUTPUT]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
output=${2:-docs/screenshot.png}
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

# A box from its lower corner and its size, as an exporter writes it.
box() {
    local x=$1 y=$2 z=$3 w=$4 h=$5 d=$6
    echo "# exported box"
    for corner in "0 0 0" "1 0 0" "1 1 0" "0 1 0" "0 0 1" "1 0 1" "1 1 1" "0 1 1"; do
        read -r i j k <<<"$corner"
        awk -v x="$x" -v y="$y" -v z="$z" -v w="$w" -v h="$h" -v d="$d" -v i="$i" -v j="$j" \
            -v k="$k" 'BEGIN { printf "v %.4f %.4f %.4f\n", x + i * w, y + j * h, z + k * d }'
    done
    printf 'f %s\n' "1 2 3 4" "5 8 7 6" "1 5 6 2" "2 6 7 3" "3 7 8 4" "5 1 4 8"
}
castle=$demo/Models/castle
mkdir -p "$castle"
box 0 0 0 0.6 0.9 0.6 >"$castle/barrel.obj"
box 2 0 0 4 0.3 1.2 >"$castle/bridge.obj"
box 0 0 2 0.8 0.5 0.5 >"$castle/chest.obj"
box 6 0 0 1.5 3 0.4 >"$castle/gate.obj"
box 8 0 0 2 6 2 >"$castle/tower.obj"
box 10 0 0 6 2.5 0.5 >"$castle/wall.obj"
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

# The message box, then the save dialog: each is a new window in front.
wait_for_window() {
    local id
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name . 2>/dev/null | grep -vxF -e "$window" "${@/#/-e}" |
            head -n 1 || true)
        [ -n "$id" ] && { echo "$id"; return; }
        sleep 0.1
    done
    echo "no new window appeared" >&2
    exit 1
}
message=$(wait_for_window)
echo "message: $(xdotool getwindowname "$message")"
sleep 0.5
xdotool windowactivate --sync "$message" key Return
dialog=$(wait_for_window "$message")
echo "dialog: $(xdotool getwindowname "$dialog")"
sleep 0.5
xdotool windowactivate --sync "$dialog" key Escape
sleep 1.5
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
