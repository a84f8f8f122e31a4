#!/bin/sh
# Init script of the simulated router. "all" restarts the IPv6 services as the router's own
# script does, acting only on this root: the LAN bridge gets its configured address back
# (DEVHOST_LAN_ADDR, ADDR/LEN, passed by the development host from its store), and when the
# WAN is enabled (DEVHOST_WAN_ENABLE) dhcp6c is started again and its lease
# (ROOT/etc/dhcp6c.lease) puts the WAN addresses back on eth1. It ends, as the router's
# script does, with its report, one line a service ("report: SERVICE STATE: REASON"); its
# services are simulated, so each is started or off.
ROOT=${IPV6_MODULE_ROOT:-$(cd "$(dirname "$0")/.." && pwd)}
bin=$(dirname "$0")
log="$ROOT/var/log/commands.log"
mkdir -p "$ROOT/var/log" "$ROOT/var/run"
echo "init.sh $*" >> "$log"
[ "${1:-}" = all ] || exit 0

has_addr() {
  hex=$("$bin/ipv6-expand" "${2%%/*}") || return 1
  awk -v a="$hex" -v i="$1" '$1 == a && $6 == i { found = 1 } END { exit !found }' \
    "$ROOT/proc/net/if_inet6" 2>/dev/null
}

if [ -n "${DEVHOST_LAN_ADDR:-}" ] && ! has_addr br0 "$DEVHOST_LAN_ADDR"; then
  "$bin/ifconfig" br0 add "$DEVHOST_LAN_ADDR"
fi
if [ -n "${DEVHOST_LAN_ADDR:-}" ]; then
  printf 'report: lan started: %s on br0 (simulated)\n' "$DEVHOST_LAN_ADDR"
else
  echo "report: lan off: no LAN address is stored"
fi

if [ "${DEVHOST_WAN_ENABLE:-1}" != 0 ]; then
  "$bin/killall" dhcp6c 2>/dev/null
  echo "dhcp6c -c /var/dhcp6c.conf eth1" >> "$log"
  echo $$ > "$ROOT/var/run/dhcp6c.pid"
  if [ -f "$ROOT/etc/dhcp6c.lease" ]; then
    while read -r addrlen; do
      [ -n "$addrlen" ] || continue
      has_addr eth1 "$addrlen" || "$bin/ifconfig" eth1 add "$addrlen"
    done < "$ROOT/etc/dhcp6c.lease"
  fi
  echo "report: wan started: the DHCPv6 client on eth1 (simulated)"
else
  echo "report: wan off: IPv6 on the WAN is off"
fi
echo "report: router-advertisements started: radvd on br0 (simulated)"

if [ -f "$ROOT/var/dhcp6s.conf" ]; then
  echo "dhcp6s -c /var/dhcp6s.conf br0" >> "$log"
  echo "report: dhcpv6-server started: dhcp6s on br0 (simulated)"
else
  echo "report: dhcpv6-server off: no /var/dhcp6s.conf"
fi
exit 0
