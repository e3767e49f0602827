#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the built programs into a temporary folder and builds their two
# Debian packages there, then checks both: the files in their standard places
# and each in its own package, the desktop entry and the metainfo valid, the
# version information inside the executable, the manual pages, completions,
# change logs and copyright files, the executables hardened and without the
# compilers' notes, each package's declared dependencies, and lintian --pedantic
# on both (when lintian is installed) with nothing to say.
#
# With TESSMOOR_BARE_ROOT set to a bare Debian 12 root (as root:
# debootstrap --variant=minbase bookworm ROOT http://deb.debian.org/debian)
# it also installs each package into a copy of that root, with and without
# recommended packages, checks what each pulls in (tessmoor-merge: no Qt) and
# that the installed programs start there, and prints the packages and
# megabytes each adds. That part needs root and the network.
#
# With TESSMOOR_SANITIZED=1 (a build with the sanitizers) the batch
# command's dependencies and lintian are not checked: such a build links the
# sanitizers' runtimes and goes without _FORTIFY_SOURCE.
#
# Usage: check-install.sh CMAKE CPACK BUILD_DIR APP_ID VERSION VERSION_TEXT
set -euo pipefail
cmake=$1 cpack=$2 build=$3 id=$4 version=$5 version_text=$6
source_dir=$(cd "$(dirname "$0")/.." && pwd)

work=$(mktemp -d)
source "$source_dir/tools/root-mounts.sh"
cleanup() {
    unmount_all
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# What each package holds, under /usr.
window_files=(bin/tessmoor share/applications/$id.desktop share/metainfo/$id.metainfo.xml
              share/man/man1/tessmoor.1.gz share/doc/tessmoor/changelog.gz
              share/doc/tessmoor/copyright share/lintian/overrides/tessmoor)
for size in 16 32 48 256; do
    window_files+=(share/icons/hicolor/${size}x${size}/apps/$id.png)
done
batch_files=(bin/tessmoor-merge share/man/man1/tessmoor-merge.1.gz
             share/bash-completion/completions/tessmoor-merge
             share/zsh/vendor-completions/_tessmoor-merge
             share/doc/tessmoor-merge/changelog.gz share/doc/tessmoor-merge/copyright)

# Installed files, all of them and each package's part alone.
root=$work/root
prefix=$root/usr
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"
for file in "${window_files[@]}" "${batch_files[@]}"; do
    [ -f "$prefix/$file" ] || fail "not installed: $file"
done
for component in tessmoor tessmoor-merge; do
    "$cmake" --install "$build" --prefix "$work/$component/usr" --component "$component" >/dev/null
done
listed() { (cd "$1/usr" && find . -type f | sed 's|^\./||' | sort); }
[ "$(listed "$work/tessmoor")" = "$(printf '%s\n' "${window_files[@]}" | sort)" ] ||
    fail "the window's part installs: $(listed "$work/tessmoor" | tr '\n' ' ')"
[ "$(listed "$work/tessmoor-merge")" = "$(printf '%s\n' "${batch_files[@]}" | sort)" ] ||
    fail "the batch command's part installs: $(listed "$work/tessmoor-merge" | tr '\n' ' ')"
[ -x "$prefix/bin/tessmoor" ] || fail "bin/tessmoor is not executable"
[ -x "$prefix/bin/tessmoor-merge" ] || fail "bin/tessmoor-merge is not executable"
# The batch command runs where Qt is not installed.
if [ -f "$prefix/bin/tessmoor-merge" ] && readelf -d "$prefix/bin/tessmoor-merge" | grep -qi 'NEEDED.*qt'; then
    fail "bin/tessmoor-merge links Qt"
fi
"$prefix/bin/tessmoor-merge" --version | head -1 | grep -qxF "tessmoor-merge $version" ||
    fail "the installed tessmoor-merge does not say its version $version"
# Its copyright line is the licence's.
copyright=$(grep -m1 '^Copyright' "$source_dir/LICENSE" | sed 's/^Copyright (c) //')
"$prefix/bin/tessmoor-merge" --version | grep -qxF "Copyright (C) $copyright." ||
    fail "tessmoor-merge --version does not say: Copyright (C) $copyright."

# The manual pages render without a warning and name their program; the change
# logs' latest entry is this version; the copyright files are machine-readable
# and carry the licence's text.
for page in tessmoor tessmoor-merge; do
    manual=$prefix/share/man/man1/$page.1.gz
    [ -f "$manual" ] || continue
    warnings=$(zcat "$manual" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)
    [ -z "$warnings" ] || fail "$page.1 renders with warnings: $warnings"
    zcat "$manual" | grep -q "^$page \\\\- " || fail "$page.1 has no NAME line for $page"
done
for package in tessmoor tessmoor-merge; do
    changelog=$prefix/share/doc/$package/changelog.gz
    if [ -f "$changelog" ]; then
        zcat "$changelog" | head -1 | grep -q "^tessmoor ($version) " ||
            fail "the change log's latest entry is not $version: $(zcat "$changelog" | head -1)"
    fi
    file=$prefix/share/doc/$package/copyright
    [ -f "$file" ] || continue
    head -1 "$file" | grep -qxF "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
        fail "$package's copyright file is not in the machine-readable format"
    grep -qxF "Copyright: $copyright" "$file" || fail "$package's copyright is not $copyright"
    # The licence's own text, paragraph marks aside.
    diff <(sed -n '/^Permission/,$p' "$source_dir/LICENSE" | grep .) \
        <(sed -n '/^ Permission/,$p' "$file" | sed 's/^ //' | grep -vx '\.') >/dev/null ||
        fail "$package's copyright file does not hold the text of LICENSE"
done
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
    appstreamcli validate --no-net --explain "$metainfo" ||
        fail "appstreamcli rejects the metainfo"
    appstreamcli validate-tree --no-net "$root" || fail "appstreamcli rejects the installed tree"
    for line in "<release version=\"$version\" date=\"[0-9-]*\"" \
        "<launchable type=\"desktop-id\">$id.desktop</launchable>" \
        "<project_license>MIT</project_license>" "<metadata_license>CC0-1.0</metadata_license>" \
        "<screenshot type=\"default\">" "<image type=\"source\" [^>]*>https://[^<]*\.png</image>"; do
        grep -q "$line" "$metainfo" || fail "the metainfo lacks $line"
    done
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

# Debian's hardening, and no .comment section, in the executables as packaged.
check_executable() {
    local binary=$1 where=$2 sections header dynamic segments symbols
    sections=$(readelf -S -W "$binary") header=$(readelf -h "$binary")
    dynamic=$(readelf -d -W "$binary") segments=$(readelf -l -W "$binary")
    symbols=$(readelf --dyn-syms -W "$binary")
    grep -q ' \.comment ' <<<"$sections" && fail "$where has a .comment section"
    grep -q 'Type: *DYN' <<<"$header" || fail "$where is not position-independent"
    grep -q 'FLAGS_1.*NOW.*PIE' <<<"$dynamic" || fail "$where is not bound now as a PIE"
    grep -q GNU_RELRO <<<"$segments" || fail "$where has no read-only relocations"
    grep -q '__stack_chk_fail' <<<"$symbols" || fail "$where has no stack protector"
    return 0
}

# The Debian packages, built away from the build and source trees.
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" ||
    { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
window_deb=$work/package/tessmoor_${version}_amd64.deb
batch_deb=$work/package/tessmoor-merge_${version}_amd64.deb
for deb in "$window_deb" "$batch_deb"; do
    [ -f "$deb" ] || { fail "cpack built no $(basename "$deb"): $(ls "$work/package")"; continue; }
    package=$(dpkg-deb -f "$deb" Package)
    field() { dpkg-deb -f "$deb" "$1"; }
    if [ "$package" = tessmoor ]; then files=("${window_files[@]}"); else files=("${batch_files[@]}"); fi
    contents=$(dpkg-deb -c "$deb" | awk '{print $NF}' | grep -v '/$' | sort)
    [ "$contents" = "$(printf './usr/%s\n' "${files[@]}" | sort)" ] ||
        fail "$package holds: $(tr '\n' ' ' <<<"$contents")"
    [ "$(field Version)" = "$version" ] || fail "$package: version is '$(field Version)'"
    [ "$(field Section)" = graphics ] || fail "$package: section is '$(field Section)'"
    [ "$(field Homepage)" = "https://tessmoor.org" ] || fail "$package: homepage is '$(field Homepage)'"
    grep -qE '^[^<]+ <[^>@]+@[^>@]+>$' <<<"$(field Maintainer)" && ! grep -q example <<<"$(field Maintainer)" ||
        fail "$package: maintainer is '$(field Maintainer)'"
    grep -q "OBJ" <<<"$(field Description)" || fail "$package: description is '$(field Description)'"
    depends=$(field Depends)
    dpkg-deb -x "$deb" "$work/unpacked"
    check_executable "$work/unpacked/usr/bin/$package" "the packaged $package"
    echo "$package: Depends: $depends; Recommends: $(field Recommends)"
    if [ "$package" = tessmoor ]; then
        for library in libqt6widgets6 libqt6gui6 libqt6core6; do
            grep -qE "(^|, )$library( |,|$)" <<<"$depends" || fail "tessmoor does not depend on $library"
        done
        # The packaged program is the stripped one: its version strings survive.
        check_version_strings "$work/unpacked/usr/bin/tessmoor" "the packaged tessmoor"
    elif [ "${TESSMOOR_SANITIZED:-0}" != 1 ]; then
        # The C and C++ runtime, nothing else.
        names=$(sed 's/ ([^)]*)//g; s/, /\n/g' <<<"$depends" | sort | tr '\n' ' ')
        [ "$names" = "libc6 libgcc-s1 libstdc++6 " ] || fail "tessmoor-merge depends on $depends"
    fi
done
if [ "${TESSMOOR_SANITIZED:-0}" = 1 ]; then
    echo "a sanitized build: the batch command's dependencies and lintian not checked"
elif command -v lintian >/dev/null && [ -f "$window_deb" ] && [ -f "$batch_deb" ]; then
    tags=$(lintian --pedantic --allow-root --display-info "$window_deb" "$batch_deb" 2>&1 || true)
    [ -z "$tags" ] || fail "lintian --pedantic: $tags"
fi

# Each package alone in a bare Debian 12 root: what it pulls in.
bare_install() {
    local deb=$1 recommends=$2 copy=$work/bare-$RANDOM before after added log
    cp -a "$work/bare" "$copy"
    mount_in --bind "$work/apt-cache" "$copy/var/cache/apt/archives"
    mount_in -t proc proc "$copy/proc"
    cp "$deb" "$copy/tmp/"
    in_copy() { chroot "$copy" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }
    installed() { in_copy dpkg-query -W -f='${Status} ${Package}\n' | grep '^install ok installed' | cut -d' ' -f4 | sort; }
    before=$(installed)
    log=$work/bare.log
    local options=(-y)
    [ "$recommends" = yes ] || options+=(--no-install-recommends)
    if ! in_copy env DEBIAN_FRONTEND=noninteractive apt-get install "${options[@]}" "/tmp/$(basename "$deb")" >"$log" 2>&1; then
        tail -n 20 "$log" >&2
        fail "$(basename "$deb") does not install in a bare root"
        return 0
    fi
    after=$(installed)
    added=$(comm -13 <(echo "$before") <(echo "$after"))
    local megabytes
    megabytes=$(sed -n 's/^After this operation, \(.*\) of additional disk space will be used\./\1/p' "$log")
    printf 'bare root, %s %s: %d packages, %s\n' "$(basename "$deb")" \
        "$([ "$recommends" = yes ] && echo "with recommends" || echo "--no-install-recommends")" \
        "$(wc -l <<<"$added")" "$megabytes"
    case $(basename "$deb") in
    tessmoor-merge*)
        grep -qi qt <<<"$added" && fail "tessmoor-merge pulls in Qt: $(grep -i qt <<<"$added" | tr '\n' ' ')"
        mkdir -p "$copy/tmp/models"
        printf 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n' >"$copy/tmp/models/a.obj"
        in_copy tessmoor-merge -q /tmp/models /tmp/merged.obj || fail "tessmoor-merge does not run in the bare root"
        [ -s "$copy/tmp/merged.obj" ] || fail "tessmoor-merge wrote nothing in the bare root"
        ;;
    tessmoor_*)
        in_copy ldd /usr/bin/tessmoor | grep 'not found' && fail "tessmoor misses libraries in the bare root"
        # Up for two seconds on Qt's offscreen platform, which libqt6gui6 holds.
        local status=0
        in_copy env QT_QPA_PLATFORM=offscreen timeout 2 tessmoor >/dev/null 2>&1 || status=$?
        [ "$status" = 124 ] || fail "tessmoor ended with $status in the bare root"
        ;;
    esac
    unmount_all
    rm -rf --one-file-system "$copy"
}
if [ -n "${TESSMOOR_BARE_ROOT:-}" ] && [ -f "$window_deb" ] && [ -f "$batch_deb" ]; then
    [ "$(id -u)" -eq 0 ] || { fail "installing into a bare root needs root"; TESSMOOR_BARE_ROOT=; }
fi
if [ -n "${TESSMOOR_BARE_ROOT:-}" ] && [ -f "$window_deb" ] && [ -f "$batch_deb" ]; then
    # One copy with the package lists fetched, copied again for each install;
    # the downloaded packages are kept between them.
    cp -a "$TESSMOOR_BARE_ROOT" "$work/bare"
    mkdir -p "$work/apt-cache/partial"
    cp /etc/resolv.conf "$work/bare/etc/resolv.conf"
    chroot "$work/bare" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin apt-get update -qq ||
        fail "apt-get update in the bare root failed"
    for deb in "$batch_deb" "$window_deb"; do
        bare_install "$deb" no
        bare_install "$deb" yes
    done
elif [ -z "${TESSMOOR_BARE_ROOT:-}" ]; then
    echo "bare root: not tried (TESSMOOR_BARE_ROOT names none)"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "installed tree and Debian packages are complete"
