#!/usr/bin/env bash
# Installs the built program into a temporary folder and builds its Debian
# package there, then checks both: the files in their standard places, the
# desktop entry and the metainfo valid, the version information inside the
# executable, the manual pages and the change log, and the package's files and
# declared dependencies, with lintian when it is installed.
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
files=(bin/tessmoor bin/tessmoor-merge share/applications/$id.desktop share/metainfo/$id.metainfo.xml
       share/man/man1/tessmoor.1.gz share/man/man1/tessmoor-merge.1.gz share/doc/tessmoor/changelog.gz)
for size in 16 32 48 256; do
    files+=(share/icons/hicolor/${size}x${size}/apps/$id.png)
done
for file in "${files[@]}"; do
    [ -f "$prefix/$file" ] || fail "not installed: $file"
done
[ -x "$prefix/bin/tessmoor" ] || fail "bin/tessmoor is not executable"
[ -x "$prefix/bin/tessmoor-merge" ] || fail "bin/tessmoor-merge is not executable"
# The batch command runs where Qt is not installed.
if [ -f "$prefix/bin/tessmoor-merge" ] && readelf -d "$prefix/bin/tessmoor-merge" | grep -qi 'NEEDED.*qt'; then
    fail "bin/tessmoor-merge links Qt"
fi
"$prefix/bin/tessmoor-merge" --version | grep -qxF "tessmoor-merge $version" ||
    fail "the installed tessmoor-merge does not say its version $version"

# The manual pages render without a warning and name their program; the change
# log's latest entry is this version.
for page in tessmoor tessmoor-merge; do
    manual=$prefix/share/man/man1/$page.1.gz
    [ -f "$manual" ] || continue
    warnings=$(zcat "$manual" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)
    [ -z "$warnings" ] || fail "$page.1 renders with warnings: $warnings"
    zcat "$manual" | grep -q "^$page \\\\- " || fail "$page.1 has no NAME line for $page"
done
changelog=$prefix/share/doc/tessmoor/changelog.gz
if [ -f "$changelog" ]; then
    zcat "$changelog" | head -1 | grep -q "^tessmoor ($version) " ||
        fail "the change log's latest entry is not $version: $(zcat "$changelog" | head -1)"
fi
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
    # lintian on what this package must get right: the change log and the
    # manual pages (the copyright file is not written yet).
    if command -v lintian >/dev/null; then
        tags=$(lintian --allow-root "$deb" 2>&1 | grep -E 'changelog|manpage|manual-page' || true)
        [ -z "$tags" ] || fail "lintian: $tags"
    fi
    echo "package: $(basename "$deb")"
    echo "Depends: $depends"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "installed tree and Debian package are complete"
