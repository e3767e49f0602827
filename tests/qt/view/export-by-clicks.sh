#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The real program under a virtual X display and a window manager, clicked as
# a user clicks: a compile, then the merged model's window's Export button,
# a name typed into its save dialog; the GLB saved holds each model of the
# folder as a node named after its file.
# Usage: export-by-clicks.sh PATH-TO-TESSMOOR [SCREENSHOT-FOLDER]
# With SCREENSHOT-FOLDER it saves pictures of the model's window and of the
# export's dialog there.
set -euo pipefail
program=$1
shots=${2:-}

source "$(dirname "$0")/../x-session.sh"
shot() {
    [ -n "$shots" ] || return 0
    sleep 1
    read -r left top width height < <(frame_of "$1")
    import -window root -crop "${width}x${height}+${left}+${top}" +repage "$shots/$2"
    echo "screenshot $shots/$2"
}

start_program_in_castle "$program"
compile_and_cancel_the_save

view=$(wait_for_name "Merged Model")
wmctrl -i -r "$view" -e 0,200,120,800,600
xdotool windowactivate --sync "$view"
sleep 2
shot "$view" view.png
# The Export button: the lower right corner of the window's client area.
read -r _ _ width height < <(xwininfo -id "$view" |
    awk '/^ *Width:/ {w = $2} /^ *Height:/ {h = $2} END {print 0, 0, w, h}')
xdotool mousemove --window "$view" $((width - 40)) $((height - 14)) click 1
export_dialog=$(wait_for_name Export)
shot "$export_dialog" export-dialog.png
xdotool windowactivate --sync "$export_dialog"
sleep 0.5
xdotool type --delay 20 "$work/castle-out"
xdotool key Return
for _ in $(seq 50); do
    [ -s "$work/castle-out.glb" ] && break
    sleep 0.2
done
[ -s "$work/castle-out.glb" ] || fail "the export saved no $work/castle-out.glb"
head -c 4 "$work/castle-out.glb" | grep -q glTF || fail "castle-out.glb is no glTF binary"
for name in $(cd "$castle" && ls -- *.obj); do
    grep -aq "\"name\":\"$name\"" "$work/castle-out.glb" || fail "no node $name in the GLB"
done
validator=$(dirname "$0")/../../../tools/gltf-validate/validate.js
if [ -f "$(dirname "$validator")/node_modules/gltf-validator/package.json" ]; then
    node "$validator" "$work/castle-out.glb" | grep -q ' 0 errors, 0 warnings' ||
        fail "the validator found errors or warnings in the export"
fi
close_window "$window"
wait_for_end "$app"
echo "PASS: the Export button saved the compiled folder as a valid GLB, each model a node"
