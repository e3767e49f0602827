#!/usr/bin/env bash
# Starts the real program on a virtual X display with a window manager, finds
# its window by its caption, closes it as the close box does (the window
# manager's close request) and checks that the program ends by itself.
# Usage: window-smoke.sh PATH-TO-TESSMOOR [SCREENSHOT.png]
# With SCREENSHOT.png it also saves a picture of the window and its frame;
# TESSMOOR_SMOKE_PLACEMENT="left top width height" (twips) places it first,
# and TESSMOOR_SMOKE_FOLDER is the folder it starts in.
set -euo pipefail
program=$1
screenshot=${2:-}

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# A virtual display of its own; Xvfb picks a free number itself, so tests
# running side by side never take the same one.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start: $(cat "$work/xvfb.log")"; exit 1; }
export DISPLAY=:$(head -1 "$work/display")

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

openbox >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    wmctrl -m >/dev/null 2>&1 && break
    sleep 0.1
done

caption="Plenweld By Dastrel"
cd "${TESSMOOR_SMOKE_FOLDER:-$HOME}"
"$program" &
app=$!
pids+=($app)

window=""
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name "^${caption}\$" 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    kill -0 "$app" 2>/dev/null || { echo "FAIL: the program ended before its window showed"; exit 1; }
    sleep 0.1
done
[ -n "$window" ] || { echo "FAIL: no window captioned \"$caption\""; exit 1; }
echo "window $window: \"$(xdotool getwindowname "$window")\""

if [ -n "$screenshot" ]; then
    sleep 1  # let the window manager draw the frame
    read -r l r t b < <(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    frame=$(xwininfo -id "$window" | awk -v l="$l" -v r="$r" -v t="$t" -v b="$b" '
        /Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
        /^ *Width/ {w = $NF} /^ *Height/ {h = $NF}
        END {print w + l + r "x" h + t + b "+" x - l "+" y - t}')
    import -window root -crop "$frame" +repage "$screenshot"
    echo "screenshot $screenshot ($frame)"
fi

# The window manager's close request (_NET_CLOSE_WINDOW): what the close box
# sends, so the window gets its ordinary close event.
wmctrl -i -c "$window"

for _ in $(seq 100); do
    if ! kill -0 "$app" 2>/dev/null; then
        status=0
        wait "$app" || status=$?
        [ "$status" -eq 0 ] || { echo "FAIL: the program ended with status $status"; exit 1; }
        echo "PASS: the program ended after its window was closed"
        exit 0
    fi
    sleep 0.1
done
echo "FAIL: the program still runs 10 s after its window was closed"
exit 1
