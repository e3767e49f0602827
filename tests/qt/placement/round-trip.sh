#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the program under Xvfb with openbox as a real window manager, closes it through the window
# manager, and checks that the stored placement survives start, close, start, close unchanged,
# that the outer frame stands where the store says, how minimized and maximized closes store, and
# that values no screen can show open the window at its defaults, no larger than a small screen.
# Usage: round-trip.sh PROGRAM
set -euo pipefail

program=$1
source "$(dirname "$0")/../x-session.sh"
start_display 1280x1024

config="$work/config"
store="$config/Tessmoor/Tessmoor.conf"

# The four stored values, in key order, or "none".
stored() {
    [ -f "$store" ] || { echo none; return; }
    local key out=()
    for key in MainLeft MainTop MainWidth MainHeight; do
        out+=("$(sed -n "s/^$key=//p" "$store")")
    done
    echo "${out[*]}"
}

# The frame in whole pixels that stored twips ask for.
frame_for() {
    local v out=()
    for v in $1; do out+=("$(awk -v t="$v" 'BEGIN { p = t / 15; printf "%d", (p < 0 ? p - 0.5 : p + 0.5) }')"); done
    echo "${out[*]}"
}

# Starts the program, waits for its window, runs one action on it, closes it through the window
# manager and waits for the program to end. Leaves the frame it saw open in $seen_frame.
run_program() {
    local action=$1 expected_frame=${2:-} id pid
    seen_frame=""
    XDG_CONFIG_HOME="$config" QT_QPA_PLATFORM=xcb "$program" 2>>"$work/program.log" &
    pid=$!
    id=$(find_window "$pid")
    # The frame is put right once the window manager has told its extents.
    for _ in $(seq 50); do
        xprop -id "$id" _NET_FRAME_EXTENTS | grep -q '=' && seen_frame=$(frame_of "$id") &&
            { [ -z "$expected_frame" ] || [ "$seen_frame" = "$expected_frame" ]; } && break
        sleep 0.1
    done
    case $action in
        keep) ;;
        reopen)
            if xprop -id "$id" _NET_WM_STATE | grep -q MAXIMIZED; then fail "reopened maximized"; fi
            ;;
        minimize)
            xdotool windowminimize --sync "$id"
            # Proves that nothing is written: a save would replace this text.
            printf '[Settings]\nMainLeft=untouched\n' >"$store"
            ;;
        maximize)
            wmctrl -i -r "$id" -b add,maximized_vert,maximized_horz
            for _ in $(seq 50); do
                xprop -id "$id" _NET_WM_STATE | grep -q MAXIMIZED_HORZ && break
                sleep 0.1
            done
            # The frame extents change with the state; give the program, which
            # may be slow on a loaded machine, time to hear of them.
            seen_frame=$(frame_of "$id")
            for _ in $(seq 30); do
                sleep 0.2
                now=$(frame_of "$id")
                [ "$now" = "$seen_frame" ] && break
                seen_frame=$now
            done
            sleep 1
            ;;
    esac
    close_window "$id"
    wait_for_end "$pid"
}

round_trip() {
    local name=$1 first second expected
    expected=$(stored)
    run_program keep "$( [ "$expected" = none ] || frame_for "$expected")"
    first=$(stored)
    [ "$(frame_for "$first")" = "$seen_frame" ] ||
        fail "$name: stored $first but the frame stood at $seen_frame"
    run_program keep "$(frame_for "$first")"
    second=$(stored)
    [ "$first" = "$second" ] || fail "$name: first run stored $first, second run $second"
    [ "$(frame_for "$second")" = "$seen_frame" ] ||
        fail "$name: stored $second but the frame stood at $seen_frame"
    echo "ok $name: $second (frame $seen_frame)"
}

preset() {
    mkdir -p "$(dirname "$store")"
    printf '[Settings]\nMainLeft=%s\nMainTop=%s\nMainWidth=%s\nMainHeight=%s\n' "$@" >"$store"
}

round_trip firstStart
[ "$(stored)" = "1000 1000 6500 6500" ] || fail "first start stored $(stored)"

preset 3000 2000 9000 7000
round_trip storedPlacement
[ "$(stored)" = "3000 2000 9000 7000" ] || fail "stored placement became $(stored)"

preset -150 -45 9000.5 7000
round_trip negativeAndFractional
[ "$(stored)" = "-150 -45 9000.5 7000" ] || fail "negative and fractional became $(stored)"

preset 3000 2000 9000 7000
run_program minimize
[ "$(cat "$store")" = "$(printf '[Settings]\nMainLeft=untouched')" ] ||
    fail "a minimized close wrote the store: $(cat "$store")"
echo "ok minimizedClose"

preset 3000 2000 9000 7000
run_program maximize
maximized=$(stored)
[[ "$maximized" =~ ^(-?[0-9]+\ ){3}-?[0-9]+$ ]] || fail "maximized close stored $maximized"
[ "$(frame_for "$maximized")" = "$seen_frame" ] ||
    fail "maximized close stored $maximized, the frame stood at $seen_frame"
run_program reopen "$(frame_for "$maximized")"
[ "$seen_frame" = "$(frame_for "$maximized")" ] ||
    fail "reopened at $seen_frame, stored $maximized"
echo "ok maximizedClose: $maximized, reopened as an ordinary window"

# Values no screen can show take their defaults, and those are what the close stores.
preset -3.4e38 nan 3.4e38 99999999999
run_program keep "$(frame_for "1000 1000 6500 6500")"
[ "$(stored)" = "1000 1000 6500 6500" ] || fail "values no screen shows became $(stored)"
[ "$seen_frame" = "$(frame_for "1000 1000 6500 6500")" ] ||
    fail "values no screen shows opened the frame at $seen_frame"
echo "ok noScreenShowsIt: $(stored) (frame $seen_frame)"

# No size at all takes the default too; a size smaller than the frame still shows a window.
preset 1000 1000 0 -5
run_program keep "$(frame_for "1000 1000 6500 6500")"
[ "$(stored)" = "1000 1000 6500 6500" ] || fail "a size of no pixels became $(stored)"
echo "ok noSize: $(stored) (frame $seen_frame)"
preset 3000 2000 15 100
run_program keep
echo "ok smallerThanTheFrame: $(stored) (frame $seen_frame)"

# A first start on a screen smaller than the default size: the window is as large as the
# screen, no larger.
rm -f "$work/display" "$store"
start_display 320x240
run_program keep "$(frame_for "1000 1000 4800 3600")"
[ "$(stored)" = "1000 1000 4800 3600" ] || fail "a first start on a small screen stored $(stored)"
echo "ok smallScreen: $(stored) (frame $seen_frame)"
