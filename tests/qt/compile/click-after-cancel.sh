#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The real program under Xvfb and openbox on a folder of many small models: a
# compile whose save dialog is cancelled with Escape, then a click on
# "Compile Models" 0.2, 0.5 and 1 s after the Escape. Every click must start a
# compile (its message box shows): by then the dialog has to be gone, and
# nothing the window still does after it may swallow the click.
# Usage: click-after-cancel.sh PROGRAM [MODELS [ROUNDS [SHOTS-FOLDER]]]
# With SHOTS-FOLDER it saves pictures of the first round's steps there.
set -euo pipefail
program=$(realpath "$1")
models=${2:-10000}
rounds=${3:-20}
shots=${4:-}
delays=(0.2 0.5 1)

source "$(dirname "$0")/../x-session.sh"
start_display 1280x1024

export HOME=$work/home XDG_CONFIG_HOME=$work/config
# The first start's placement: the save dialog stands over the whole window.
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$work/models"

# Models of about 10 KB: a strip of triangles.
python3 - "$work/models" "$models" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
lines = ["# strip\n"]
for i in range(200):
    lines.append("v %d.000000 %d.500000 0.250000\n" % (i, i % 7))
for i in range(1, 199):
    lines.append("f %d %d %d\n" % (i, i + 1, i + 2))
body = "".join(lines)
for n in range(count):
    with open(os.path.join(folder, "m%05d.obj" % n), "w") as out:
        out.write(body)
PY

cd "$work/models"
QT_QPA_PLATFORM=xcb "$program" 2>"$work/program.log" &
app=$!
pids+=($app)
window=$(find_window "$app")
for _ in $(seq 50); do
    xprop -id "$window" _NET_FRAME_EXTENTS | grep -q '=' && break
    sleep 0.1
done
sleep 1

shot() {
    [ -n "$shots" ] || return 0
    import -window root "$shots/$1.png"
}

# The id of a visible window other than the main one whose name is NAME, once
# it shows within SECONDS; empty if none did.
wait_for() {
    local name=$1 seconds=$2 id
    for _ in $(seq $((seconds * 20))); do
        id=$(xdotool search --onlyvisible --name "^${name}\$" 2>/dev/null |
            grep -vxF "$window" | head -1 || true)
        [ -n "$id" ] && { echo "$id"; return; }
        kill -0 "$app" 2>/dev/null || fail "the program ended"
        sleep 0.05
    done
}

# The button starts 352 pixels in; the first start's window shows only its left part.
# Held down for a tenth of a second, as a hand clicks.
button_x=$(( (352 + $(xwininfo -id "$window" | awk '/^ *Width:/ {print $NF}')) / 2 ))
click_compile() {
    xdotool mousemove --window "$window" "$button_x" 16 mousedown 1 sleep 0.1 mouseup 1
}

click_compile
previous=first
shown=0
for round in $(seq "$rounds"); do
    for delay in "${delays[@]}"; do
        # Merging takes a while on a loaded machine: a click is lost only if
        # no compile starts within a generous time.
        message=$(wait_for Tessmoor 60)
        if [ -z "$message" ]; then
            shot "lost"
            fail "round $round: the click ${previous} s after the cancel started no compile" \
                "$([ "$shown" = 0 ] || echo "(the save dialog still stood there)")"
        fi
        [ "$round" -eq 1 ] && shot "1-message-$delay"
        xdotool windowactivate --sync "$message" key Return
        dialog=$(wait_for Save 30)
        [ -n "$dialog" ] || fail "round $round: no save dialog"
        [ "$round" -eq 1 ] && shot "2-dialog-$delay"
        xdotool windowactivate --sync "$dialog" key Escape
        sleep "$delay"
        [ "$round" -eq 1 ] && shot "3-before-click-$delay"
        # A dialog still standing there would take the click itself.
        shown=$(xwininfo -id "$dialog" 2>/dev/null | grep -c IsViewable || true)
        click_compile
        previous=$delay
    done
    echo "ok round $round"
done
# The last compile answered like the others, then the window closes as usual.
message=$(wait_for Tessmoor 60)
[ -n "$message" ] || fail "round $rounds: the click ${previous} s after the cancel started no compile"
xdotool windowactivate --sync "$message" key Return
dialog=$(wait_for Save 30)
[ -n "$dialog" ] || fail "no save dialog at the end"
xdotool windowactivate --sync "$dialog" key Escape
sleep 0.5
close_window "$window"
wait_for_end "$app"
echo "PASS: $((rounds * ${#delays[@]})) clicks after a cancelled save each started a compile"
