#!/bin/sh
# Runs one application test with its temporary folders on a small tmpfs of a
# mount namespace of its own, so the file system really fills up and the mount
# goes away with the test. An ordinary user mounts it in a user namespace of
# its own and runs the test with its own ids again (a nested namespace maps
# them back), so the test has no more rights than the user. Where mounting is
# not permitted, the test runs without it and skips, saying why.
# Usage: full-disk.sh <test binary> <gtest filter>
set -u
binary=$1
filter=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/kv-full-disk.XXXXXX") || exit 1
trap 'rmdir "$dir" 2>/dev/null' EXIT
if [ "$(id -u)" -eq 0 ] && unshare -m --propagation private true 2>/dev/null; then
    unshare -m --propagation private sh -c '
        mount -t tmpfs -o size=1m,mode=0700 kvfull "$1" || exit 90
        TMPDIR="$1" KV_FULL_DISK_DIR="$1" "$2" --gtest_filter="$3"
    ' sh "$dir" "$binary" "$filter"
    status=$?
    [ "$status" -ne 90 ] && exit "$status"
elif [ "$(id -u)" -ne 0 ] && unshare -r -m --propagation private true 2>/dev/null; then
    unshare -r -m --propagation private sh -c '
        mount -t tmpfs -o size=1m,mode=0700 kvfull "$1" || exit 90
        TMPDIR="$1" KV_FULL_DISK_DIR="$1" exec unshare -U --map-user="$4" --map-group="$5" \
            "$2" --gtest_filter="$3"
    ' sh "$dir" "$binary" "$filter" "$(id -u)" "$(id -g)"
    status=$?
    [ "$status" -ne 90 ] && exit "$status"
fi
echo "full-disk.sh: mounting a tmpfs is not permitted here; the test skips" >&2
exec "$binary" --gtest_filter="$filter"
