#!/usr/bin/env bash
# Installs the peer agents that bench/idle_service_bench runs beside vtcld
# (Debian packages cfengine3 and zabbix-agent). Their system services are
# kept from starting: the benchmark runs them itself, with configurations of
# its own in a temporary folder. Needs root.
set -euo pipefail
policy=/usr/sbin/policy-rc.d
made_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' > "$policy"
  chmod 755 "$policy"
  made_policy=1
fi
trap '[ "$made_policy" = 1 ] && rm -f "$policy"' EXIT
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends cfengine3 zabbix-agent
# Packages may still have started them where no policy applies.
for unit in cfengine3 zabbix-agent; do
  if command -v systemctl >/dev/null && systemctl is-active --quiet "$unit" 2>/dev/null; then
    systemctl stop "$unit" && systemctl disable "$unit"
  fi
done
