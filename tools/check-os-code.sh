#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when code for one operating system is chosen by the preprocessor
# where CMake should choose it: a header of platform/ has its implementations
# in platform/posix/ and platform/win/, and only those folders (and the tests,
# which check each system's own behaviour) may ask for _WIN32. The headers in
# those folders are their own: no other folder includes them, the tests aside.
# Usage: tools/check-os-code.sh
set -euo pipefail
cd "$(dirname "$0")/.."

found=$(git ls-files -co --exclude-standard -- '*.cpp' '*.h' '*.cc' '*.hpp' 2>/dev/null ||
        find . -path ./build\* -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print |
            sed 's|^\./||')
failed=0
# Fails on WORD in every file outside the folders that ALLOWED matches.
forbid() {
    local word=$1 allowed=$2 file hit
    while IFS= read -r file; do
        [[ $file =~ $allowed ]] && continue
        while IFS= read -r hit; do
            echo "$file:$hit" >&2
            failed=1
        done < <(grep -nwE "$word" "$file" || true)
    done <<<"$found"
}
forbid _WIN32 '^(platform/posix|platform/win|tests)/'
# Qt's own switch for Windows stays in the Qt layer of platform/ too: the views
# above it draw alike on every system.
forbid Q_OS_WIN '^(platform|tests)/'
while IFS= read -r file; do
    [[ $file == tests/* ]] && continue
    for side in platform/posix platform/win; do
        [[ $file == "$side"/* ]] && continue
        while IFS= read -r hit; do
            echo "$file:$hit (a header of $side/ is that folder's own)" >&2
            failed=1
        done < <(grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"$side/" "$file" || true)
    done
done <<<"$found"
if [ "$failed" -ne 0 ]; then
    echo "System code chosen outside platform/posix/ and platform/win/: declare the call in a header of platform/ and implement it in both folders, chosen by CMake." >&2
    exit 1
fi
echo "No _WIN32 and no per-system header outside platform/posix/ and platform/win/ (tests aside)"
