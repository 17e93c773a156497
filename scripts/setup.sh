#!/usr/bin/env bash
# Installs every Debian package that building, running and testing vtcld needs.
# Safe to run again: apt-get only installs what is missing.
set -euo pipefail

PACKAGES=(
  # build tools
  build-essential cmake ninja-build ccache pkg-config git python3 python3-cryptography
  # libraries the daemon links
  qt6-base-dev qt6-positioning-dev qt6-l10n-tools qt6-tools-dev-tools
  libprotobuf-dev protobuf-compiler
  libnats-dev libssl-dev openssl
  libzstd-dev zlib1g-dev libarchive-dev liblzma-dev libbz2-dev libacl1-dev
  # vtcld links only prometheus-cpp's core (registry, text serializer) and
  # pull parts; the package's CMake files still look for libcurl, for its
  # push client, so libcurl4-openssl-dev stays (prometheus-cpp-dev depends on it).
  prometheus-cpp-dev libcurl4-openssl-dev
  libical-dev libjemalloc-dev libsystemd-dev libavahi-compat-libdnssd-dev
  # tests, sandbox and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nats-server prometheus-pushgateway nginx-light tinyproxy
  # DNS-SD tests start a private avahi-daemon on a private bus
  avahi-daemon avahi-utils dbus-daemon
  libcap2-bin util-linux mount procps curl zstd clang strace
  # tests and the imaging appliance's address use the name "localhost"; a
  # bare minimal root folder has no /etc/hosts, and this resolves it anyway
  libnss-myhostname
  # fuzzing (scripts/fuzz.sh): the libFuzzer and sanitizer runtimes of clang
  libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # Tests run nginx and tinyproxy with configurations of their own; the
  # system services that the packages may have started are not wanted.
  if [[ " ${missing[*]} " == *" nginx-light "* ]] && [ -d /run/systemd/system ]; then
    $SUDO systemctl disable --now nginx >/dev/null 2>&1 || true
  fi
  # Likewise the machine's own avahi-daemon: tests start private ones.
  if [[ " ${missing[*]} " == *" avahi-daemon "* ]] && [ -d /run/systemd/system ]; then
    $SUDO systemctl disable --now avahi-daemon.socket avahi-daemon.service >/dev/null 2>&1 || true
  fi
  if [[ " ${missing[*]} " == *" tinyproxy "* ]] && [ -d /run/systemd/system ]; then
    $SUDO systemctl disable --now tinyproxy >/dev/null 2>&1 || true
  fi
fi
