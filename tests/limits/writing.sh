# SPDX-License-Identifier: MIT
# Sourced by the limit tests; $work is the test's folder.
# Whether process $1 has a file open in $work/out at a position past 0: its
# output, being written.
writing() {
    local fd target
    for fd in /proc/"$1"/fd/*; do
        target=$(readlink "$fd" 2>/dev/null) || continue
        case $target in
        "$work/out/"*)
            local pos
            pos=$(awk '/^pos:/ { print $2 }' "/proc/$1/fdinfo/${fd##*/}" 2>/dev/null || echo 0)
            [ "${pos:-0}" -gt 0 ] && return 0
            ;;
        esac
    done
    return 1
}
