#!/bin/sh
# Hands the server file that setDhcpv6sCfg writes on a save to the real DHCPv6 server (dhcp6s of
# wide-dhcpv6-server) and checks that the server parses it and creates the pool. The save is
# one call of the built module through the development host, on a simulated router of its own. The server runs
# in a network namespace of this test's own, where br0 exists, and in a mount namespace with a
# tmpfs on /var/lib/dhcpv6, where it writes its DUID, so the machine is left as it was.
#
# Usage: dhcp6s_accepts_file_test.sh PATH_OF_ipv6-devhost
# Exits 0 on success, 77 when skipped (not root, no namespaces), 1 on failure. With CI set, a
# missing prerequisite is a failure, not a skip.
set -u

DEVHOST=${1:?usage: $0 PATH_OF_ipv6-devhost}
EXPECTED='create_pool: name=pool1, range=2001:db8:88::100->2001:db8:88::1ff'

skip() {
  if [ -n "${CI:-}" ]; then
    echo "FAIL: $1 (CI is set, so this may not be skipped)"
    exit 1
  fi
  echo "SKIP: $1"
  exit 77
}

fail() {
  echo "FAIL: $1"
  if [ -s "$WORK/dhcp6s.log" ]; then
    echo "--- dhcp6s output:"
    cat "$WORK/dhcp6s.log"
  fi
  exit 1
}

[ "$(id -u)" -eq 0 ] || skip "dhcp6s test needs root for its network namespace"
command -v ip >/dev/null 2>&1 || skip "dhcp6s test needs ip (iproute2) for its network namespace"
command -v dhcp6s >/dev/null 2>&1 || { echo "FAIL: dhcp6s not found (wide-dhcpv6-server)"; exit 1; }

WORK=$(mktemp -d /tmp/ipv6-dhcp6s-XXXXXX) || exit 1
NS="ipv6-dhcp6s-$$"
NS_MADE=
SERVER=

stop_server() {
  # Only this test's server: the process started below, and the pid it wrote itself.
  for pid in $SERVER $(cat "$WORK/dhcp6s.pid" 2>/dev/null); do
    kill "$pid" 2>/dev/null || continue
    n=0
    while kill -0 "$pid" 2>/dev/null && [ $n -lt 20 ]; do
      sleep 0.1
      n=$((n + 1))
    done
    kill -9 "$pid" 2>/dev/null
  done
  [ -n "$SERVER" ] && wait "$SERVER" 2>/dev/null
  SERVER=
}

cleanup() {
  stop_server
  [ -n "$NS_MADE" ] && ip netns del "$NS" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

ip netns add "$NS" 2>/dev/null || skip "network namespaces are not available (ip netns add failed)"
NS_MADE=1
if ! ip netns exec "$NS" ip link add br0 type bridge 2>/dev/null ||
   ! ip netns exec "$NS" ip link set br0 up 2>/dev/null; then
  skip "cannot make the bridge br0 in a network namespace"
fi

# A full save of the LAN page; the host's factory store has the WAN enabled.
"$DEVHOST" call --store "$WORK/host/store.json" setDhcpv6sCfg submit=Save \
  lan_ip_0=2001 lan_ip_1=db8 lan_ip_2=1 lan_ip_7=a prefix_len_lan=48 enable_dhcpv6s=1 \
  'dnsaddr=2001:db8:1::53 2001:db8:1::54' interfacenameds=br0 \
  addrPoolStart=2001:db8:88::100 addrPoolEnd=2001:db8:88::1ff >"$WORK/call.log" 2>&1 ||
  { cat "$WORK/call.log"; fail "ipv6-devhost call setDhcpv6sCfg did not succeed"; }
cp "$WORK/host/root/var/dhcp6s.conf" "$WORK/dhcp6s.conf" 2>/dev/null ||
  { cat "$WORK/call.log"; fail "the save wrote no server file"; }

# exec keeps one process from ip netns exec down to dhcp6s, so $! is the server itself.
ip netns exec "$NS" unshare -m sh -c \
  'mount -t tmpfs ipv6-dhcp6s /var/lib/dhcpv6 && exec dhcp6s -c "$1" -f -D -P "$2" br0' \
  sh "$WORK/dhcp6s.conf" "$WORK/dhcp6s.pid" >"$WORK/dhcp6s.log" 2>&1 &
SERVER=$!

n=0
until grep -qF "$EXPECTED" "$WORK/dhcp6s.log"; do
  kill -0 "$SERVER" 2>/dev/null || fail "dhcp6s ended before creating the pool"
  [ $n -lt 100 ] || fail "dhcp6s did not report the pool within 10 seconds"
  sleep 0.1
  n=$((n + 1))
done
# A server that refuses the file stops at once; give it a moment to do so.
sleep 0.5
kill -0 "$SERVER" 2>/dev/null || fail "dhcp6s created the pool but then stopped"
grep -q 'syntax error' "$WORK/dhcp6s.log" && fail "dhcp6s reported a syntax error"

echo "PASS: dhcp6s accepted the server file: $EXPECTED"
exit 0
