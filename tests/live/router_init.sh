#!/bin/sh
# The router's init script as far as the live suite needs it, run by the host as "PATH all" in
# the router's private namespaces: like the router's own, it brings up the LAN address that the
# store holds (the host passes it as DEVHOST_LAN_ADDR) and (re)starts the DHCPv6 server on the
# file the module wrote.
[ "${1:-}" = all ] || exit 0
: "${LIVE_WORK:?}"

pidfile=$LIVE_WORK/dhcp6s.pid
if [ -s "$pidfile" ]; then
  kill "$(cat "$pidfile")" 2>/dev/null
  rm -f "$pidfile"
fi

# dhcp6s only serves a pool from an interface that holds an address in the pool's prefix.
if [ -n "${DEVHOST_LAN_ADDR:-}" ]; then
  ip -6 addr add "$DEVHOST_LAN_ADDR" dev br0 nodad 2>/dev/null
else
  echo "no LAN address in the store"
fi

# In the foreground, so that its log goes to a file of ours and not to the machine's syslog.
dhcp6s -f -D -c /var/dhcp6s.conf -P "$pidfile" br0 >>"$LIVE_WORK/dhcp6s.log" 2>&1 </dev/null &
exit 0
