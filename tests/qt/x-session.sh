# SPDX-License-Identifier: MIT
# Sourced by the tests that run the real program under X: a virtual display
# and a window manager of their own, and the steps on the program's window.
# Sets $work (a temporary folder removed on exit) and $DISPLAY; processes
# added to $pids are killed on exit.

caption="Plenweld By Dastrel"

fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in Xvfb openbox xdotool wmctrl xprop xwininfo; do
    command -v "$tool" >/dev/null || fail "missing $tool (tools/install-deps.sh test)"
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Starts Xvfb with a screen of SIZE (WIDTHxHEIGHT) and openbox with its stock
# configuration. Xvfb picks a free display number itself, so tests running
# side by side never take the same one.
start_display() {
    # A program on the display draws with Mesa once it shows a model. Mesa
    # unloads its driver when the program ends, and LeakSanitizer can then no
    # longer name the module of the few hundred bytes the driver keeps from its
    # one-time set-up, so no suppression can match them: leaks are not looked
    # for on a display (address and undefined-behaviour checks still are). The
    # window's code is checked for leaks where OpenGL is absent
    # (view_no_opengl_tests and the offscreen tests).
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    [ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    export DISPLAY=":$(head -1 "$work/display")"
    XDG_CONFIG_HOME="$work/openbox-config" openbox --sm-disable >"$work/openbox.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.1
    done
    xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || fail "openbox did not start"
}

# The id of the program's visible window, once it shows; fails if the program
# (PID) ends first or no window shows within 20 s.
find_window() {
    local pid=$1 id
    for _ in $(seq 200); do
        id=$(xdotool search --onlyvisible --name "^${caption}\$" 2>/dev/null | head -1 || true)
        [ -n "$id" ] && { echo "$id"; return; }
        kill -0 "$pid" 2>/dev/null || fail "the program ended before its window showed"
        sleep 0.1
    done
    fail "no window \"$caption\""
}

# The outer frame of a window on screen, "left top width height": the client
# area widened by the frame extents.
frame_of() {
    local id=$1 x y w h l r t b
    read -r x y w h < <(xwininfo -id "$id" | awk '
        /Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
        /^ *Width:/ {w = $NF} /^ *Height:/ {h = $NF} END {print x, y, w, h}')
    read -r l r t b < <(xprop -id "$id" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}

# The window manager's close request (_NET_CLOSE_WINDOW): what the close box
# sends, so the window gets its ordinary close event.
close_window() {
    wmctrl -i -c "$1"
}

# Waits up to 20 s for the program (PID) to end, and fails unless it ended
# with status 0.
wait_for_end() {
    local pid=$1 status=0
    timeout 20 tail --pid="$pid" -f /dev/null || fail "the program did not end after its close"
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || fail "the program ended with status $status"
}

# An OBJ box from its lower corner and its size, as an exporter writes it.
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

# A folder DIR of six boxes of a castle, one model each.
castle_models() {
    local castle=$1
    mkdir -p "$castle"
    box 0 0 0 0.6 0.9 0.6 >"$castle/barrel.obj"
    box 2 0 0 4 0.3 1.2 >"$castle/bridge.obj"
    box 0 0 2 0.8 0.5 0.5 >"$castle/chest.obj"
    box 6 0 0 1.5 3 0.4 >"$castle/gate.obj"
    box 8 0 0 2 6 2 >"$castle/tower.obj"
    box 10 0 0 6 2.5 0.5 >"$castle/wall.obj"
}

# The id of a visible window whose name is exactly NAME, once one shows
# within 20 s.
wait_for_name() {
    local name=$1 id
    for _ in $(seq 200); do
        id=$(xdotool search --onlyvisible --name "^${name}\$" 2>/dev/null | head -1 || true)
        [ -n "$id" ] && { echo "$id"; return; }
        sleep 0.1
    done
    fail "no window \"$name\""
}

# Starts PROGRAM (an absolute path) in the castle folder $work/castle on a
# display of its own with a fresh home, as the tests under a window manager
# run it: sets $app (its process) and $window (the main window's id), placed
# at the size its controls were laid out for.
start_program_in_castle() {
    local program=$1
    start_display 1280x900
    export HOME=$work/home XDG_CONFIG_HOME=$work/config LIBGL_ALWAYS_SOFTWARE=1
    mkdir -p "$HOME" "$XDG_CONFIG_HOME"
    unset QT_QPA_PLATFORM
    castle=$work/castle
    castle_models "$castle"
    (cd "$castle" && exec "$program") >"$work/program.log" 2>&1 &
    app=$!
    pids+=($app)
    window=$(find_window "$app")
    wmctrl -i -r "$window" -e 0,20,20,762,546
    sleep 1
}

# Clicks "Compile Models", answers its message and cancels its save dialog:
# the merged model's window shows.
compile_and_cancel_the_save() {
    xdotool mousemove --window "$window" 560 16 click 1
    local message dialog
    message=$(wait_for_name Tessmoor)
    xdotool windowactivate --sync "$message" key Return
    dialog=$(wait_for_name Save)
    xdotool windowactivate --sync "$dialog" key Escape
}
