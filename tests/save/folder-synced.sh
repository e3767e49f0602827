#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Traces the system calls of a save by tessmoor-merge and by merge-folder: the
# new file is synced before it is renamed over the target, and the target's
# folder is synced after the rename, so that a power cut right after the
# save cannot bring the old file back. Exit 77 (skipped) without strace or
# where tracing is not allowed.
# Usage: folder-synced.sh PATH-TO-TESSMOOR-MERGE PATH-TO-MERGE-FOLDER
set -euo pipefail
batch=$(realpath "$1")
merge_folder=$(realpath "$2")

if ! command -v strace >/dev/null; then
    echo "SKIP: strace is not installed (tools/install-deps.sh test)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
work=$(cd "$work" && pwd -P)  # as the kernel names the folders
if ! strace -o /dev/null true 2>/dev/null; then
    echo "SKIP: this system does not let strace trace a program"
    exit 77
fi
# In the sanitizer build: LeakSanitizer cannot run under ptrace, the other
# checks still do.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
mkdir "$work/models" "$work/out" "$work/real"
printf 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n' >"$work/models/a.obj"
printf 'old\n' >"$work/out/merged.obj"
printf 'old\n' >"$work/real/linked.obj"
ln -s ../real/linked.obj "$work/out/link.obj"

failed=0
# NAME OUTPUT-AS-GIVEN FOLDER-THAT-TAKES-THE-NAME COMMAND...
check() {
    local name=$1 folder=$2
    shift 2
    local log=$work/trace
    (cd "$work/out" && strace -f -y -qq -o "$log" -e trace=fsync,fdatasync,rename,renameat,renameat2 \
        "$@" >/dev/null)
    # The rename that gives the file its name, then the calls after it.
    local rename
    rename=$(grep -nE 'rename(at2?)?\(.*\) = 0' "$log" | tail -n 1 | cut -d: -f1)
    if [ -z "$rename" ]; then
        echo "FAIL: $name: no rename in the trace" >&2
        failed=1
        return
    fi
    if ! head -n "$((rename - 1))" "$log" | grep -qE 'f(data)?sync\(.*\) = 0'; then
        echo "FAIL: $name: the file is not synced before the rename" >&2
        failed=1
    fi
    if tail -n "+$((rename + 1))" "$log" | grep -E '^[0-9]+ +fsync\(' | grep -qF "<$folder>) = 0"; then
        echo "PASS: $name: $folder synced after the rename"
    else
        echo "FAIL: $name: $folder is not synced after the rename; the trace:" >&2
        cat "$log" >&2
        failed=1
    fi
}

check "tessmoor-merge, absolute path" "$work/out" \
    "$batch" -q "$work/models" "$work/out/merged.obj"
check "tessmoor-merge, name in the working folder" "$work/out" \
    "$batch" -q "$work/models" merged.obj
check "tessmoor-merge, through a link into another folder" "$work/real" \
    "$batch" -q "$work/models" link.obj
check "merge-folder" "$work/out" \
    "$merge_folder" "$work/models" "$work/out/merged.obj"
exit "$failed"
