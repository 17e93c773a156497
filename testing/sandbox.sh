#!/usr/bin/env bash
# Runs a command as root in a private mount namespace in which the daemon's
# fixed system folders are fresh private folders of a sandbox root R:
#   /var             a tmpfs (so /var/run is a real folder, not the /run link)
#   /var/lib         the machine's own, read-only
#   /var/log, /var/run, /var/Vantrell   <- R/var/log, R/var/run, R/var/Vantrell
#   /usr/local/etc   <- R/usr/local/etc
#   /etc/xdg         <- R/etc/xdg
# and, for each --private F, F <- R/F (a folder a scenario installs into),
# and without the capability to reboot the machine. Qt's system-scope
# settings (the daemon's fallback preference store) lie in the first folder of
# XDG_CONFIG_DIRS, or in /etc/xdg when it is unset: the command runs without
# XDG_CONFIG_DIRS, so that store is always the private /etc/xdg.
#
# The machine's own files are never written, also on a minimal system:
# - a replaced folder that the machine lacks (a minimal Debian has no
#   /etc/xdg) exists only inside the namespace: its nearest existing parent
#   gets a private overlay (the machine's folder below, changes in memory
#   above; the mounts below that parent, such as a container's /etc/hosts,
#   are put back on top);
# - the mounts are made without updating the mount table of the mount tools
#   (/run/mount/utab), and the tools' table points into R.
# The mounts vanish with the command. While the command runs, its files are
# read and written from outside through R.
#
# The command replaces this script's process (same PID), so signals sent to
# it reach the command and its exit code is the command's.
#
# usage: sandbox.sh [--root R] [--prefs FILE] [--env NAME=VALUE]... [--private F]... [--] COMMAND [ARG]...
#   --root R      sandbox root (created when missing); default: a new folder
#                 from mktemp, named on standard error
#   --prefs FILE  copied to R/usr/local/etc/vtcld.plist (the default
#                 preferences path of vtcld)
#   --env N=V     set in the command's environment (repeatable; not
#                 XDG_CONFIG_DIRS, see above)
#   --private F   an absolute folder outside /var replaced by R/F (repeatable)
set -euo pipefail

root=""
prefs=""
envs=()
privates=()
while (($#)); do
  case "$1" in
    --root) root=$2; shift 2 ;;
    --prefs) prefs=$2; shift 2 ;;
    --env)
      case "$2" in
        XDG_CONFIG_DIRS=*)
          echo "sandbox.sh: XDG_CONFIG_DIRS would move the system-scope settings out of the sandbox" >&2
          exit 125 ;;
      esac
      envs+=("$2"); shift 2 ;;
    --private)
      case "$2" in
        /*/*|/[!/]*) ;;
        *) echo "sandbox.sh: --private needs an absolute folder below /: $2" >&2; exit 125 ;;
      esac
      case "$2/" in
        /var/*|*/../*|*/./*) echo "sandbox.sh: --private cannot replace $2" >&2; exit 125 ;;
      esac
      privates+=("${2%/}"); shift 2 ;;
    --) shift; break ;;
    -*) echo "sandbox.sh: unknown option $1" >&2; exit 125 ;;
    *) break ;;
  esac
done
if (($# == 0)); then
  echo "usage: sandbox.sh [--root R] [--prefs FILE] [--env NAME=VALUE]... [--private F]... [--] COMMAND [ARG]..." >&2
  exit 125
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "sandbox.sh: must run as root (it mounts over system folders)" >&2
  exit 125
fi

if [ -z "$root" ]; then
  root=$(mktemp -d /tmp/vtcld-sandbox.XXXXXX)
  echo "sandbox root: $root" >&2
fi
mkdir -p "$root"
root=$(cd "$root" && pwd -P)
case "$root/" in
  /var/*|/usr/local/etc/*|/etc/xdg/*)
    echo "sandbox.sh: the sandbox root must not lie under a folder it replaces: $root" >&2
    exit 125 ;;
esac

mkdir -p "$root/var/log" "$root/var/run" "$root/var/Vantrell" "$root/usr/local/etc" "$root/etc/xdg" \
         "$root/.mnt/var-lib" "$root/.mnt/layers"
for folder in "${privates[@]}"; do
  mkdir -p "$root$folder"
done
if [ -n "$prefs" ]; then
  cp "$prefs" "$root/usr/local/etc/vtcld.plist"
fi

# Runs inside the new mount namespace: $1 is the root, then the environment
# count, the environment entries, the count of private folders, the folders
# and the command.
inner='
set -euo pipefail
root=$1; count=$2; shift 2
envs=("${@:1:$count}"); shift "$count"
pcount=$1; shift
privates=("${@:1:$pcount}"); shift "$pcount"
# The mount tools keep a table of their own (utab) under /run/mount, and
# would create it on the machine: every mount here skips it (-n), and any
# tool that still looks for it finds a private one.
export LIBMOUNT_UTAB="$root/.mnt/utab"
m() { mount -n "$@"; }
m -t tmpfs -o mode=0700 vtcld-sandbox-layers "$root/.mnt/layers"

# Makes the existing folder $1 privately writable: an overlay whose lower
# layer is the machine folder and whose upper layer lives in memory; the
# mounts that lay below it are bound back onto the overlay.
private_overlay() {
  local folder=$1 layer mounts mp rel done_mp skip
  layer="$root/.mnt/layers/$(printf "%s" "$folder" | tr / _)"
  mkdir -p "$layer/lower" "$layer/upper" "$layer/work"
  mapfile -t mounts < <(awk -v p="$folder/" "index(\$5, p) == 1 { print \$5 }" /proc/self/mountinfo)
  m --rbind "$folder" "$layer/lower"
  m -t overlay -o "lowerdir=$layer/lower,upperdir=$layer/upper,workdir=$layer/work" vtcld-sandbox "$folder"
  local bound=()
  for mp in "${mounts[@]}"; do
    skip=0
    for done_mp in "${bound[@]}"; do
      case "$mp/" in "$done_mp"/*) skip=1 ;; esac
    done
    ((skip)) && continue
    rel=${mp#"$folder"/}
    if [ -d "$layer/lower/$rel" ]; then
      mkdir -p "$mp"
    else
      mkdir -p "$(dirname "$mp")"
      [ -e "$mp" ] || : > "$mp"
    fi
    m --rbind "$layer/lower/$rel" "$mp"
    bound+=("$mp")
  done
}

# A replaced folder that the machine lacks is made inside the namespace only.
for target in /usr/local/etc /etc/xdg "${privates[@]}"; do
  if [ ! -d "$target" ]; then
    parent=$(dirname "$target")
    while [ ! -d "$parent" ]; do parent=$(dirname "$parent"); done
    private_overlay "$parent"
    mkdir -p "$target"
  fi
done

m --bind /var/lib "$root/.mnt/var-lib"
m -t tmpfs -o mode=0755 vtcld-sandbox /var
mkdir -p /var/lib /var/log /var/run /var/Vantrell /var/tmp
chmod 1777 /var/tmp
ln -s /run/lock /var/lock
m --move "$root/.mnt/var-lib" /var/lib
m -o remount,bind,ro /var/lib
m --bind "$root/var/log" /var/log
m --bind "$root/var/run" /var/run
m --bind "$root/var/Vantrell" /var/Vantrell
m --bind "$root/usr/local/etc" /usr/local/etc
m --bind "$root/etc/xdg" /etc/xdg
for folder in "${privates[@]}"; do
  m --bind "$root$folder" "$folder"
done
exec capsh --drop=cap_sys_boot -- -c "exec env -u XDG_CONFIG_DIRS -u LIBMOUNT_UTAB \"\$@\"" sandboxed "${envs[@]}" "$@"
'
# The sandbox's mounts must never reach the machine's own namespace: that
# needs / to be a mount point whose propagation the new namespace makes
# private. A chroot's root folder is not one.
if ! mountpoint -q /; then
  echo "sandbox.sh: / is not a mount point (a chroot?), so the sandbox's mounts could not be kept" \
    "from the machine; bind-mount the root folder onto itself before entering it" >&2
  exit 1
fi
exec unshare -m --propagation private -- bash -c "$inner" sandbox "$root" "${#envs[@]}" "${envs[@]}" \
  "${#privates[@]}" "${privates[@]}" "$@"
