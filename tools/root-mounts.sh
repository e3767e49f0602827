# SPDX-License-Identifier: MIT
# Sourced by the scripts that work in a copy of a Debian root: the mounts made
# into it with mount_in are noted, and unmount_all takes them away again, the
# last first.
mounted=()
mount_in() {
    mount "$@"
    mounted+=("${*: -1}")
}
unmount_all() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}"
    done
    mounted=()
}
