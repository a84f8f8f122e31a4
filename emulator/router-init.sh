#!/bin/sh
# The booted MIPS system's init script, run by the development host as "PATH all" after a save:
# like the router's own, it brings up the LAN address the store holds (the host passes it as
# DEVHOST_LAN_ADDR) and restarts the DHCPv6 server on the file the module wrote.
[ "${1:-}" = all ] || exit 0

pidfile=/var/run/dhcp6s.pid
if [ -s "$pidfile" ]; then
  old=$(cat "$pidfile")
  kill "$old" 2>/dev/null
  # The new server binds the same port: let the old one go first (at most 5 s). A zombie has
  # let go of it already.
  tries=25
  while [ "$tries" -gt 0 ] && [ -r "/proc/$old/stat" ] &&
    [ "$(sed 's/^.*) //' "/proc/$old/stat" 2>/dev/null | cut -c1)" != Z ]; do
    sleep 0.2
    tries=$((tries - 1))
  done
  rm -f "$pidfile"
fi

# dhcp6s serves a pool only from an interface that holds an address in the pool's prefix.
if [ -n "${DEVHOST_LAN_ADDR:-}" ]; then
  ip -6 addr add "$DEVHOST_LAN_ADDR" dev br0 2>/dev/null
fi

[ -s /var/dhcp6s.conf ] || exit 0
dhcp6s -f -D -c /var/dhcp6s.conf -P "$pidfile" br0 >>/var/log/dhcp6s.log 2>&1 </dev/null &
exit 0
