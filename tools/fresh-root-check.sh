#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tries the README's commands as a new user would, on a fresh Debian 12 root:
# copies a minimal bookworm root, clones this repository's branch into it and
# runs the commands inside chroot in the given order, timing each. The root
# starts with what debootstrap --variant=minbase installs (no git, no sudo);
# the clone is made from outside, as a user who has the repository checked out.
# Needs root. The copy is removed at the end unless KEEP=1; the logs of every
# step stay in WORK.logs.
#
#   debootstrap --variant=minbase bookworm BASE http://deb.debian.org/debian
#   taskset -c 0-3 tools/fresh-root-check.sh BASE WORK run-first|test-first
#
# The program is started by ./run.sh and counted as running when it is still
# up 10 s after it appeared; then it is stopped. Before ./test.sh has installed
# Xvfb it runs on Qt's offscreen platform; after that on an Xvfb display of its
# own, where its window must be mapped.
set -euo pipefail
base=$1 work=$2 order=$3
repo=$(cd "$(dirname "$0")/.." && pwd)
branch=$(git -C "$repo" branch --show-current)
[ "$(id -u)" -eq 0 ] || { echo "run as root" >&2; exit 1; }
[ -d "$base/usr/bin" ] || { echo "$base is not a root file system" >&2; exit 1; }
[ ! -e "$work" ] || { echo "$work exists" >&2; exit 1; }

source "$repo/tools/root-mounts.sh"
cleanup() {
    unmount_all
    [ "${KEEP:-0}" = 1 ] || rm -rf --one-file-system "$work"
}
trap cleanup EXIT

logs=$work.logs
mkdir -p "$logs"
cp -a "$base" "$work"
mount_in -t proc proc "$work/proc"
mount_in -t sysfs sys "$work/sys"
mount_in --bind /dev "$work/dev"
mount_in --bind /dev/pts "$work/dev/pts"
cp /etc/resolv.conf "$work/etc/resolv.conf"
# The machine's own npm settings, as its name servers: where its network sees
# the registry through a certificate authority of its own, npm in the root
# needs that authority too, which no package of the root brings.
if [ -f /etc/npmrc ]; then
    cafile=$(sed -n 's/^cafile=//p' /etc/npmrc)
    if [ -n "$cafile" ] && [ -f "$cafile" ]; then
        mkdir -p "$work/etc/ssl"
        cp "$cafile" "$work/etc/ssl/machine-ca.crt"
        mkdir -p "$work/usr/etc"
        echo "cafile=/etc/ssl/machine-ca.crt" | tee "$work/etc/npmrc" >"$work/usr/etc/npmrc"
    fi
fi
git clone -q --branch "$branch" "$repo" "$work/root/tessmoor"
echo "fresh root $work, branch $branch at $(git -C "$work/root/tessmoor" log -1 --format=%h), $(nproc) CPUs"

# A login's environment, nothing inherited from this shell.
in_root() {
    chroot "$work" /usr/bin/env -i HOME=/root TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        bash -c "cd /root/tessmoor && $1"
}

failures=0 steps=0
step() {
    local name=$1 command=$2 start status=0 log
    steps=$((steps + 1))
    log=$logs/step-$steps.log
    echo "$name" >"$logs/step-$steps.name"
    start=$(date +%s)
    in_root "$command" >"$log" 2>&1 || status=$?
    printf '%-52s %4d s  exit %d\n' "$name" "$(($(date +%s) - start))" "$status"
    if [ "$status" -ne 0 ]; then
        tail -n 30 "$log" >&2
        failures=$((failures + 1))
    fi
    return 0
}

# ./run.sh in the background; passes when the program it builds is up for 10 s.
run_program() {
    local display="" env="QT_QPA_PLATFORM=offscreen" program start pid="" launcher waited
    program=$work/root/tessmoor/build/app/tessmoor
    if [ -x "$work/usr/bin/Xvfb" ]; then
        display=:77
        in_root "Xvfb $display -screen 0 1280x1024x24 -nolisten tcp >/root/xvfb.log 2>&1 &"
        sleep 2
        env="DISPLAY=$display"
    fi
    steps=$((steps + 1))
    start=$(date +%s)
    in_root "env $env ./run.sh" >"$logs/run-sh-$steps.log" 2>&1 &
    launcher=$!
    while kill -0 "$launcher" 2>/dev/null; do
        for p in /proc/[0-9]*; do
            [ "$(readlink "$p/exe" 2>/dev/null)" = "$program" ] && { pid=${p#/proc/}; break 2; }
        done
        sleep 0.5
    done
    local built
    built=$(($(date +%s) - start))
    if [ -z "$pid" ]; then
        printf '%-52s %4d s  did not start the program\n' "./run.sh (${display:-offscreen})" "$built"
        tail -n 30 "$logs/run-sh-$steps.log" >&2
        failures=$((failures + 1))
        return 0
    fi
    sleep 10
    local state="running after 10 s"
    kill -0 "$pid" 2>/dev/null || { state="exited within 10 s"; failures=$((failures + 1)); }
    if [ -n "$display" ]; then
        waited=$(in_root "DISPLAY=$display xwininfo -root -tree" | grep -c '"Plenweld By Dastrel"' || true)
        [ "$waited" -ge 1 ] && state+=", window mapped" ||
            { state+=", no window"; failures=$((failures + 1)); }
    fi
    printf '%-52s %4d s  to the program start; %s\n' "./run.sh (${display:-offscreen})" "$built" "$state"
    kill "$pid" 2>/dev/null || true
    wait "$launcher" 2>/dev/null || true
    if [ -n "$display" ]; then
        for p in /proc/[0-9]*; do
            [ "$(readlink "$p/exe" 2>/dev/null)" = "$work/usr/bin/Xorg" ] ||
                [ "$(readlink "$p/exe" 2>/dev/null)" = "$work/usr/bin/Xvfb" ] && kill "${p#/proc/}"
        done
    fi
    grep -iE 'warning|error' "$logs/run-sh-$steps.log" | head -n 5 || true
    return 0
}

readme_install() {
    step "cmake --install build --prefix /usr/local" "cmake --install build --prefix /usr/local"
    step "cmake --build build --target package" "cmake --build build --target package"
    step "apt install ./build/tessmoor_*_amd64.deb ./build/tessmoor-merge_*_amd64.deb" \
        "apt-get install -y ./build/tessmoor_*_amd64.deb ./build/tessmoor-merge_*_amd64.deb && dpkg -s tessmoor tessmoor-merge | grep -E '^(Package|Status|Depends)'"
}

case $order in
run-first)
    run_program
    readme_install
    step "./test.sh" "./test.sh"
    run_program
    ;;
test-first)
    step "./test.sh" "./test.sh"
    run_program
    readme_install
    ;;
*) echo "order is run-first or test-first" >&2; exit 1 ;;
esac
grep -hE 'tests passed|fuzz: ' "$logs"/step-*.log | sed 's/^/    /' || true
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
