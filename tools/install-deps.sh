#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that building, running or testing needs, and
# only those missing. Usage: tools/install-deps.sh run|test|readers|screenshot
# "run" covers everything the README tells a user to do with build/: build and
# start the program, install it, and build its Debian package (CPack's DEB
# generator needs file, and dpkg-shlibdeps from dpkg-dev). The model view needs Qt's OpenGL
# module (libqt6opengl6-dev); Mesa's software renderer draws it where no GPU is.
set -euo pipefail

mode=${1:-run}
packages=(cmake ninja-build g++ qt6-base-dev libqt6opengl6-dev libgl-dev fonts-dejavu-core file dpkg-dev)
if [ "$mode" = test ] || [ "$mode" = screenshot ]; then
    # python3 runs the benchmarks in bench/ and the documents' link check;
    # bash-completion and zsh load the batch command's completions in its
    # tests; strace shows the save's syncs; Mesa draws the model view's tests
    # without a GPU.
    packages+=(libgl1-mesa-dri libegl-mesa0 libgtest-dev libgmock-dev clang libclang-rt-14-dev xvfb openbox x11-utils xdotool
               wmctrl desktop-file-utils appstream python3 groff-base lintian
               g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 googletest
               bash-completion zsh strace)
    # Other programs' readers that the reader tests check the keep-everything
    # merge against, and Assimp's own test models; Assimp's CMake package
    # links zlib's development library, which it does not depend on.
    packages+=(libtinyobjloader-dev libassimp-dev zlib1g-dev assimp-testmodels)
    # meshoptimizer's simplifiers, which bench/simplify-bench compares the
    # model view's own clustering with.
    packages+=(libmeshoptimizer-dev)
    # The Khronos glTF-Validator (from npm, below) runs on Debian's Node.js;
    # a Node.js of another origin may bring its own npm.
    packages+=(nodejs)
    command -v npm >/dev/null || packages+=(npm)
fi
if [ "$mode" = screenshot ]; then
    # import and convert, for tools/take-screenshot.sh.
    packages+=(imagemagick)
elif [ "$mode" = readers ]; then
    # Other programs' OBJ readers, for tools/check-readers.py; Blender (with
    # the numpy its glTF importer needs) for tools/check-gltf-readers.sh.
    packages+=(python3-tinyobjloader assimp-utils python3-pywavefront python3-meshio openctm-tools
               blender python3-numpy nodejs)
    command -v npm >/dev/null || packages+=(npm)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Please install as root: ${missing[*]}" >&2; exit 1; }
        sudo=(sudo)
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The test suite checks every glTF its tests write with the Khronos validator
# and takes some through meshoptimizer's gltfpack (its WebAssembly build, run
# by Node.js), at the versions tools/gltf-validate/package.json names, kept in
# that folder.
if [ "$mode" = test ] || [ "$mode" = readers ]; then
    validator=$(dirname "$0")/gltf-validate
    if [ ! -f "$validator/node_modules/gltf-validator/package.json" ] ||
        [ ! -f "$validator/node_modules/gltfpack/package.json" ]; then
        echo "Installing the glTF validator and gltfpack from npm into $validator"
        npm install --prefix "$validator" --no-audit --no-fund --no-save --silent
    fi
fi
