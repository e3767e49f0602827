#!/usr/bin/env bash
# Installs the built program into a temporary folder and builds its Debian
# package there, then checks both: the files in their standard places, the
# desktop entry and the metainfo valid, the version information inside the
# executable, and the package's files and declared dependencies.
# Usage: check-install.sh CMAKE CPACK BUILD_DIR APP_ID VERSION VERSION_TEXT
set -euo pipefail
cmake=$1 cpack=$2 build=$3 id=$4 version=$5 version_text=$6

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

root=$work/root
prefix=$root/usr
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"

# Installed files.
files=(bin/tessmoor share/applications/$id.desktop share/metainfo/$id.metainfo.xml)
for size in 16 32 48 256; do
    files+=(share/icons/hicolor/${size}x${size}/apps/$id.png)
done
for file in "${files[@]}"; do
    [ -f "$prefix/$file" ] || fail "not installed: $file"
done
[ -x "$prefix/bin/tessmoor" ] || fail "bin/tessmoor is not executable"
for size in 16 32 48 256; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
    [ -f "$icon" ] || continue
    file -b "$icon" | grep -q "^PNG image data, $size x $size, 8-bit/color RGBA" ||
        fail "icon ${size}x${size} is $(file -b "$icon")"
done

# The desktop entry starts the installed program and names the installed icon.
desktop=$prefix/share/applications/$id.desktop
if [ -f "$desktop" ]; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $id.desktop"
    for line in "Name=Tessmoor" "Exec=tessmoor" "Icon=$id" "Type=Application" \
        "Categories=Graphics;3DGraphics;"; do
        grep -qxF "$line" "$desktop" || fail "$id.desktop lacks the line $line"
    done
    grep -q "^Comment=." "$desktop" || fail "$id.desktop has no Comment"
fi

# The metainfo on its own, then with the tree around it, which also checks
# that its launchable names the installed desktop entry.
metainfo=$prefix/share/metainfo/$id.metainfo.xml
if [ -f "$metainfo" ]; then
    appstreamcli validate --no-net --explain "$metainfo" || fail "appstreamcli rejects the metainfo"
    appstreamcli validate-tree --no-net "$root" || fail "appstreamcli rejects the installed tree"
    grep -q "<release version=\"$version\" date=\"[0-9-]*\"" "$metainfo" ||
        fail "the metainfo has no release $version"
    grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
        fail "the metainfo does not launch $id.desktop"
fi

# Version information compiled into the executable.
check_version_strings() {
    local binary=$1 where=$2 found
    found=$(strings -a "$binary")
    for entry in "ProductName=Tessmoor" "FileVersion=$version_text" "ProductVersion=$version_text" \
        "Version=$version" "Language=English (United States)" "Locale=1033"; do
        grep -qxF "$entry" <<<"$found" || fail "$where has no version string $entry"
    done
}
[ -f "$prefix/bin/tessmoor" ] && check_version_strings "$prefix/bin/tessmoor" "bin/tessmoor"

# The Debian package, built away from the build and source trees.
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" ||
    { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
packages=("$work"/package/*.deb)
if [ ! -f "${packages[0]}" ]; then
    fail "cpack built no .deb"
else
    deb=${packages[0]}
    contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
    for file in "${files[@]}"; do
        grep -qxF "./usr/$file" <<<"$contents" || fail "the package lacks /usr/$file"
    done
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = tessmoor ] || fail "package name is '$(field Package)'"
    [ "$(field Version)" = "$version" ] || fail "package version is '$(field Version)'"
    [ "$(field Section)" = graphics ] || fail "package section is '$(field Section)'"
    grep -qE '^[^<]+ <[^>]+@[^>]+>$' <<<"$(field Maintainer)" ||
        fail "package maintainer is '$(field Maintainer)'"
    grep -q "OBJ" <<<"$(field Description)" || fail "package description is '$(field Description)'"
    depends=$(field Depends)
    for library in libqt6widgets6 libqt6gui6 libqt6core6; do
        grep -qE "(^|, )$library( |,|$)" <<<"$depends" ||
            fail "package does not depend on $library: $depends"
    done
    # The packaged program is the stripped one: its version strings survive.
    dpkg-deb -x "$deb" "$work/unpacked"
    check_version_strings "$work/unpacked/usr/bin/tessmoor" "the packaged tessmoor"
    echo "package: $(basename "$deb")"
    echo "Depends: $depends"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "installed tree and Debian package are complete"
