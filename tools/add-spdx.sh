#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Puts the licence's SPDX line at the top of every tracked source file and
# script that lacks it: "// SPDX-License-Identifier: MIT" in C++ sources,
# "# SPDX-License-Identifier: MIT" in shell, Python and CMake files, as the
# first line, or the second after a "#!" or "#compdef" line. Running it again
# changes nothing.
# With --check it changes nothing, names each file that lacks the line and
# fails when there is one.
# Usage: tools/add-spdx.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
check=false
[ "${1:-}" = --check ] && check=true
tag="SPDX-License-Identifier: MIT"

# The comment that starts a line of FILE, or nothing when the file is not a
# source file or a script.
leader() {
    case $1 in
    *.cpp | *.h | *.cpp.in) echo "//" ;;
    *.sh | *.py | *.cmake | CMakeLists.txt | */CMakeLists.txt | *.bash.in | *.zsh.in) echo "#" ;;
    *) head -c 2 "$1" | grep -qx '#!' && echo "#" ;;
    esac
    return 0
}

# The line the SPDX line stands on: after the interpreter or the zsh
# completion tag when the file starts with one.
place() {
    if head -n 1 "$1" | grep -qE '^(#!|#compdef)'; then echo 2; else echo 1; fi
}

# The tracked files; where git is missing (a fresh machine given a copy of the
# repository), the tree's files but for the build folders, git's own and the
# npm packages the test command installs (none of them ours).
sources() {
    if command -v git >/dev/null && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z
    else
        find . \( -path ./.git -o -path './build*' -o -name node_modules \) -prune -o -type f -print0 | sed -z 's|^\./||'
    fi
}
files=()
while IFS= read -r -d '' file; do
    files+=("$file")
done < <(sources)
[ ${#files[@]} -gt 0 ] || { echo "tools/add-spdx.sh: no files found" >&2; exit 1; }

missing=0
for file in "${files[@]}"; do
    [ -f "$file" ] && [ ! -L "$file" ] || continue
    comment=$(leader "$file")
    [ -n "$comment" ] || continue
    line="$comment $tag"
    at=$(place "$file")
    [ "$(sed -n "${at}p" "$file")" = "$line" ] && continue
    if $check; then
        echo "no SPDX line: $file" >&2
        missing=$((missing + 1))
    elif [ ! -s "$file" ]; then
        printf '%s\n' "$line" >"$file"
    elif [ "$at" = 2 ]; then
        sed -i "1a $line" "$file"
    else
        sed -i "1i $line" "$file"
    fi
done
if $check && [ "$missing" -gt 0 ]; then
    echo "$missing file(s) lack the SPDX line: run tools/add-spdx.sh" >&2
    exit 1
fi
exit 0
