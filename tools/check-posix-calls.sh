#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when the engine, the Qt layer, the window, start-up or the batch
# command call the system directly: POSIX headers and calls belong in the file layer
# (platform/posix/, and platform/win/ for Windows; the batch command's terminal
# and standard streams included, platform/Console.h), so that everything else
# builds for Windows too.
# Usage: tools/check-posix-calls.sh [FOLDER...]   (default: merge platform/qt window app cli)
set -euo pipefail
cd "$(dirname "$0")/.."
folders=("$@")
[ ${#folders[@]} -gt 0 ] || folders=(merge platform/qt window app cli)

headers='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd|fcntl|dirent|pwd|grp|dlfcn|termios|poll|pthread|spawn|glob|fnmatch|libgen|mntent|sched|syslog|sys/[a-z_/]+)\.h>'
# Calls that only POSIX has, and the ones Qt shares a name with when called
# on the global namespace.
calls='(^|[^[:alnum:]_.>:])(fork|vfork|exec[lv]p?e?|pipe2?|dup2?|get[e]?uid|get[e]?gid|getpid|getppid|kill|mkstemp|mkostemp|mkdtemp|opendir|readdir|closedir|realpath|symlink|readlink|isatty|sysconf|popen|ioctl|mmap|munmap|umask|fsync|fdatasync|unlink|chmod|fchmod|lstat|fstat|sigaction|setrlimit|getrlimit|mkfifo|sync_file_range)[[:space:]]*\(|(^|[^[:alnum:]_])::(open|close|read|write|stat|rename|access|remove|mkdir|rmdir|chdir|getcwd)[[:space:]]*\('

found=$(grep -rnE --include='*.cpp' --include='*.h' -e "$headers" -e "$calls" "${folders[@]}" || true)
if [ -n "$found" ]; then
    echo "POSIX calls outside the file layer (move them into platform/posix/ and platform/win/, behind a plain C++ header of platform/):" >&2
    echo "$found" >&2
    exit 1
fi
# The engine is plain C++ for every system: it asks no system by name either.
found=$(grep -rnE --include='*.cpp' --include='*.h' -e '__linux__|__APPLE__|_WIN32|__unix__' merge || true)
if [ -n "$found" ]; then
    echo "System tests in the engine (ask through a header of platform/ instead):" >&2
    echo "$found" >&2
    exit 1
fi
echo "No POSIX calls in ${folders[*]}"
