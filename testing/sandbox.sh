#!/usr/bin/env bash
# Runs a command as root in a private mount namespace in which the daemon's
# fixed system folders are fresh private folders of a sandbox root R:
#   /var             a tmpfs (so /var/run is a real folder, not the /run link)
#   /var/lib         the machine's own, read-only
#   /var/log, /var/run, /var/Vantrell   <- R/var/log, R/var/run, R/var/Vantrell
#   /usr/local/etc   <- R/usr/local/etc
#   /etc/xdg         <- R/etc/xdg
# and without the capability to reboot the machine. Qt's system-scope
# settings (the daemon's fallback preference store) lie in the first folder of
# XDG_CONFIG_DIRS, or in /etc/xdg when it is unset: the command runs without
# XDG_CONFIG_DIRS, so that store is always the private /etc/xdg. The machine's own folders
# are never written; the mounts vanish with the command. While the command
# runs, its files are read and written from outside through R.
#
# The command replaces this script's process (same PID), so signals sent to
# it reach the command and its exit code is the command's.
#
# usage: sandbox.sh [--root R] [--prefs FILE] [--env NAME=VALUE]... [--] COMMAND [ARG]...
#   --root R      sandbox root (created when missing); default: a new folder
#                 from mktemp, named on standard error
#   --prefs FILE  copied to R/usr/local/etc/vtcld.plist (the default
#                 preferences path of vtcld)
#   --env N=V     set in the command's environment (repeatable; not
#                 XDG_CONFIG_DIRS, see above)
set -euo pipefail

root=""
prefs=""
envs=()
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
    --) shift; break ;;
    -*) echo "sandbox.sh: unknown option $1" >&2; exit 125 ;;
    *) break ;;
  esac
done
if (($# == 0)); then
  echo "usage: sandbox.sh [--root R] [--prefs FILE] [--env NAME=VALUE]... [--] COMMAND [ARG]..." >&2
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
for target in /usr/local/etc /etc/xdg; do
  if [ ! -d "$target" ]; then
    echo "sandbox.sh: $target is missing on this machine" >&2
    exit 125
  fi
done

mkdir -p "$root/var/log" "$root/var/run" "$root/var/Vantrell" "$root/usr/local/etc" "$root/etc/xdg" \
         "$root/.mnt/var-lib"
if [ -n "$prefs" ]; then
  cp "$prefs" "$root/usr/local/etc/vtcld.plist"
fi

# Runs inside the new mount namespace: $1 is the root, then the environment
# count, the environment entries and the command.
inner='
set -euo pipefail
root=$1; count=$2; shift 2
envs=("${@:1:$count}"); shift "$count"
mount --bind /var/lib "$root/.mnt/var-lib"
mount -t tmpfs -o mode=0755 vtcld-sandbox /var
mkdir -p /var/lib /var/log /var/run /var/Vantrell /var/tmp
chmod 1777 /var/tmp
ln -s /run/lock /var/lock
mount --move "$root/.mnt/var-lib" /var/lib
mount -o remount,bind,ro /var/lib
mount --bind "$root/var/log" /var/log
mount --bind "$root/var/run" /var/run
mount --bind "$root/var/Vantrell" /var/Vantrell
mount --bind "$root/usr/local/etc" /usr/local/etc
mount --bind "$root/etc/xdg" /etc/xdg
exec capsh --drop=cap_sys_boot -- -c "exec env -u XDG_CONFIG_DIRS \"\$@\"" sandboxed "${envs[@]}" "$@"
'
exec unshare -m --propagation private -- bash -c "$inner" sandbox "$root" "${#envs[@]}" "${envs[@]}" "$@"
