#!/usr/bin/env bash
# Installs the Debian packages that building, running or testing needs, and
# only those missing. Usage: tools/install-deps.sh run|test
set -euo pipefail

packages=(cmake ninja-build g++ qt6-base-dev libgl-dev fonts-dejavu-core)
if [ "${1:-run}" = test ]; then
    packages+=(libgtest-dev libgmock-dev clang libclang-rt-14-dev xvfb openbox x11-utils xdotool
               wmctrl desktop-file-utils appstream dpkg-dev file groff-base lintian)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Please install as root: ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
