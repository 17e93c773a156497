#!/usr/bin/env bash
# Runs a command as root in a private mount namespace in which the given
# folders do not exist, as on a minimal system that lacks them (a minimal
# Debian has no /etc/xdg). Each folder's parent gets an overlay whose upper
# layer, in memory, hides the folder; the machine's files are not touched.
# The command replaces this script's process (same PID).
#
# usage: without-folders.sh FOLDER... -- COMMAND [ARG]...
set -euo pipefail

folders=()
while (($#)) && [ "$1" != "--" ]; do
  folders+=("$1"); shift
done
if (($# < 2)) || ((${#folders[@]} == 0)); then
  echo "usage: without-folders.sh FOLDER... -- COMMAND [ARG]..." >&2
  exit 125
fi
shift

inner='
set -euo pipefail
count=$1; shift
folders=("${@:1:$count}"); shift "$count"
layers=$(mktemp -d /tmp/vtcld-without.XXXXXX)
mount -n -t tmpfs -o mode=0700 vtcld-without "$layers"
n=0
for folder in "${folders[@]}"; do
  parent=$(dirname "$folder")
  n=$((n + 1))
  mkdir -p "$layers/$n/upper" "$layers/$n/work"
  mknod "$layers/$n/upper/$(basename "$folder")" c 0 0
  mount -n -t overlay -o "lowerdir=$parent,upperdir=$layers/$n/upper,workdir=$layers/$n/work" vtcld-without "$parent"
done
# The folder of the layers is not needed on the machine once mounted: the
# mounts keep it alive inside this namespace only.
umount -n -l "$layers" && rmdir "$layers"
exec "$@"
'
exec unshare -m --propagation private -- bash -c "$inner" without-folders "${#folders[@]}" "${folders[@]}" "$@"
