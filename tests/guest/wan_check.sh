#!/bin/sh
# PPPoE and the 6to4 tunnel of the router for real, in network namespaces of the booted MIPS
# guest (its kernel has PPP, PPPoE and sit; this machine's has none): the router runs
# router/init.sh through the development host's saves, against an ISP end of pppoe-server
# whose pppd offers IPv6 (IPV6CP, then radvd and dhcp6s on the session) and a 6to4 relay on
# the anycast address of RFC 3068 with an IPv6 host behind it.
#   - a PPPoE save: pppd dials, ppp0 gets the ISP's address, the delegated prefix is on br0,
#     and the LAN client, addressed from the delegated /64, reaches the ISP end over ppp0
#   - the ISP ending the session: a new ppp0 with DHCPv6 again; a release over PPP
#   - a silent access concentrator: the save is answered within 20 s and says why
#   - a wrong password: the ISP's pppd refuses the login, the save's report says why
#   - the tunnel switch with no IPv4 address, a private one and a public one; on, the router
#     reaches the host behind the relay through the tunnel; off, the tunnel is gone
# The checks read ip, the daemons' logs and the ISP end. Timings are printed.
#
# Usage: wan_check.sh IPV6_DEVHOST   (as root in the guest; emulator/init runs it)
set -u
here=$(cd "$(dirname "$0")" && pwd)
source=$(dirname "$(dirname "$here")")
. "$source/scripts/lab/lib.sh"

ISP_USER=home@isp.example
ISP_PASS=right-pass
ISP_NA=2001:db8:fe::100
ISP_PD=2001:db8:57::/56
ISP_DNS=2001:db8:fe::53
ISP_END=2001:db8:fe::1
RELAY=192.88.99.1
ROUTER_V4=198.51.100.2
FAR_HOST=2001:db8:ee::1

bad=0
ok() { echo "ok: $*"; }
fail() {
  echo "FAIL: $*"
  bad=$((bad + 1))
}
now() { cut -d ' ' -f 1 /proc/uptime; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN {printf "%.1f", b - a}'; }

# The router's side, in its own PID and mount namespaces with a tmpfs on /var (the guest's
# own router keeps its /var): saves through the host, and what ip and the daemons say.
router_side() {
  devhost=$1
  work=$2
  client=$3
  store=$work/store.json
  init=$source/router/init.sh
  # report_of SERVICE: the state and reason of SERVICE in the last run's report.
  report_of() { sed -n "s/^.*report: $1 //p" "$work/call.out" | tail -n 1; }
  # save_with VARS HANDLER NAME=VALUE...: a save through the host, the router advertisement
  # form from VARS beside the handler's fields; save: with the stored one.
  save_with() {
    vars=$1
    shift
    : >"$work/call.out"
    "$devhost" call --root / --store "$store" --init-script "$init" --vars "$vars" \
      "$@" >"$work/call.out" 2>&1
    grep '^ *init *\|report:' "$work/call.out" | sed 's/^/    /'
  }
  save() { save_with "$work/radvd.vars" "$@"; }
  wan_form="save=Save wan_enable=1 OriginType=0 dnsType=1 dhcpMode=stateful enable_dhcpv6pd=1
    enable_dhcpv6RapidCommit=0 enable_dnsv6=0 mldproxyEnabled=OFF connectionType=0
    pppoeUser=$ISP_USER pppoeMtu=1454"
  ppp0_addressed() { ip -6 addr show dev ppp0 2>/dev/null | grep -q "inet6 $ISP_NA/"; }
  br0_delegated() { ip -6 addr show dev br0 2>/dev/null | grep -q 'inet6 2001:db8:57:'; }
  mac=$(cat /sys/class/net/eth1/address)

  echo "== a PPPoE save: pppd dials the ISP"
  t0=$(now)
  # shellcheck disable=SC2086 # the form's fields are words
  # Redialled at once (a period of 0 minutes), for the session the ISP ends below.
  save setIPv6WanCfg $wan_form linkType=1 pppoePass="$ISP_PASS" pppoeRedialPeriod=0
  dial=$(since "$t0")
  case $(report_of ppp) in
    "started: "*"ppp0 is up") ok "the report: ppp $(report_of ppp)" ;;
    *) fail "the report: ppp $(report_of ppp)"; tail -n 20 /var/log/pppd.log ;;
  esac
  if wait_until 30 ppp0_addressed; then
    ok "ppp0 has the ISP's address $ISP_NA"
    echo "timing: PPPoE save to the ISP's address on ppp0 $(since "$t0") s"
  else
    fail "ppp0 has no address from the ISP: $(ip -6 addr show dev ppp0 2>&1 | tr '\n' ' ')"
    tail -n 20 /var/log/dhcp6c.log
  fi
  if wait_until 20 br0_delegated; then
    ok "br0 has a /64 of the delegated $ISP_PD, $(since "$t0") s after the save: $(ip -6 addr show dev br0 | sed -n 's/.*inet6 \(2001:db8:57:[^ ]*\).*/\1/p')"
  else
    fail "no /64 of the delegated $ISP_PD on br0"
  fi
  mtu=$(cat /sys/class/net/ppp0/mtu 2>/dev/null)
  [ "$mtu" = 1454 ] && ok "ppp0's MTU is the stored 1454" || fail "ppp0's MTU is $mtu, not the stored 1454"
  pid=$(cat /var/run/pppd-wan.pid 2>/dev/null)
  args=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)
  case $args in
    *"$ISP_PASS"*) fail "the password stands on pppd's command line: $args" ;;
    pppd*) ok "pppd (pid $pid) runs as: $args" ;;
    *) fail "no pppd by /var/run/pppd-wan.pid" ;;
  esac
  perm=$(ls -l /var/ppp/secret 2>/dev/null | cut -c1-10)
  [ "$perm" = -rw------- ] && ok "the password file is $perm" || fail "the password file is \"$perm\""
  # dhcp6c's identifier is the Ethernet's, the one the ISP's server knows (the ISP end checks
  # that it answered it).
  duid=$(od -An -tx1 -j2 /var/lib/dhcpv6/dhcp6c_duid 2>/dev/null | tr -s ' \n' '::' | sed 's/^://; s/:$//')
  [ "$duid" = "00:03:00:01:$mac" ] && ok "dhcp6c's DUID is eth1's: $duid" || fail "dhcp6c's DUID is \"$duid\", not 00:03:00:01:$mac"
  # From the ISP's adverts on the session, every 3 to 10 s.
  default_on_ppp0() { ip -6 route show default | grep -q 'dev ppp0'; }
  wait_until 15 default_on_ppp0 && ok "the default route is on ppp0: $(ip -6 route show default | tr '\n' ' ')" ||
    fail "no default route on ppp0: $(ip -6 route show default | tr '\n' ' ')"
  echo "timing: PPPoE save to its reply (ppp0 up) $dial s"

  echo "== the LAN client reaches the ISP over PPP, from the delegated /64 on br0"
  # The home network follows the delegation (prefix type delegated): br0's address, the
  # adverts and the client's address move into the /64 the router took from it, which the
  # kernel's route on br0 names.
  sed "s|^prefix_type=.*|prefix_type=1|" "$work/radvd.vars" >"$work/radvd-pd.vars"
  # shellcheck disable=SC2086
  save_with "$work/radvd-pd.vars" setIPv6WanCfg $wan_form linkType=1 pppoePass="$ISP_PASS" pppoeRedialPeriod=0
  case $(report_of ppp) in "kept: "*) ok "the report: ppp $(report_of ppp)" ;; *) fail "the report: ppp $(report_of ppp)" ;; esac
  echo "    the report: lan $(report_of lan)"
  pd64=
  pd_route() { pd64=$(ip -6 route show dev br0 | awk '$1 ~ /^2001:db8:57:/ { print $1; exit }'); [ -n "$pd64" ]; }
  wait_until 20 pd_route || fail "no route of a /64 of $ISP_PD on br0: $(ip -6 route show dev br0 | tr '\n' ' ')"
  pd_net=${pd64%::/64}
  # The stored LAN address's interface identifier (::1) in the delegated /64.
  br0_in_pd() { ip -6 addr show dev br0 scope global | grep -q "inet6 $pd_net::1/64"; }
  if [ -n "$pd64" ] && wait_until 20 br0_in_pd; then
    ok "br0's address is $pd_net::1/64, in the delegated $pd64"
  else
    fail "br0 has no $pd_net::1/64: $(ip -6 addr show dev br0 scope global | grep inet6 | tr '\n' ' ')"
  fi
  client_pd() { ip -n "$client" -6 addr show dev eth0 | grep "inet6 $pd_net:" | grep -qv tentative; }
  if [ -n "$pd64" ] && wait_until 20 client_pd; then
    ok "the LAN client's address in $pd64: $(ip -n "$client" -6 addr show dev eth0 | sed -n "s/.*inet6 \($pd_net:[^ ]*\).*/\1/p")"
    echo "timing: PPPoE save to the LAN client's address in the delegated /64 $(since "$t0") s"
  else
    fail "the LAN client has no address in the delegated /64 \"$pd64\": $(ip -n "$client" -6 addr show dev eth0 | grep inet6 | tr '\n' ' ')"
  fi
  src=$(ip -n "$client" -6 addr show dev eth0 | sed -n "s/.*inet6 \($pd_net:[^/]*\).*/\1/p" | head -n 1)
  got=
  for _ in 1 2 3 4 5; do
    if ip netns exec "$client" ping -6 -c 1 -W 2 ${src:+-I "$src"} "$ISP_END" >"$work/client-ping" 2>&1; then got=1; break; fi
  done
  if [ -n "$got" ]; then
    ok "the LAN client ($src) reaches the ISP end $ISP_END through ppp0: $(grep 'bytes from' "$work/client-ping")"
  else
    fail "the LAN client ($src) gets no reply from the ISP end $ISP_END: $(tail -n 2 "$work/client-ping" | tr '\n' ' ')"
    ip -6 route show | sed 's/^/    /'
  fi

  echo "== the ISP ends the session: pppd dials again, the IPv6-up hook runs the WAN part on the new ppp0"
  old_idx=$(cat /sys/class/net/ppp0/ifindex 2>/dev/null)
  old_dhcp6c=$(cat /var/run/dhcp6c.pid 2>/dev/null)
  : >"$work/dialled"
  wait_until 30 test -e "$work/session-ended" || fail "the ISP end did not end the session"
  t0=$(now)
  new_ppp0() {
    idx=$(cat /sys/class/net/ppp0/ifindex 2>/dev/null)
    [ -n "$idx" ] && [ "$idx" != "$old_idx" ] && ppp0_addressed
  }
  if wait_until 60 new_ppp0; then
    ok "a new ppp0 (index $old_idx, now $idx) has the ISP's address again, $(since "$t0") s after the ISP ended the session"
  else
    fail "no new ppp0 with the ISP's address after the ISP ended the session"
    tail -n 20 /var/log/pppd.log /var/log/router-ppp-up.log 2>/dev/null
  fi
  pid=$(cat /var/run/dhcp6c.pid 2>/dev/null)
  args=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)
  case $pid:$args in
    "$old_dhcp6c":*) fail "the DHCPv6 client of the old ppp0 (pid $old_dhcp6c) runs on" ;;
    *:*" ppp0 ") ok "a new DHCPv6 client (pid $pid, before $old_dhcp6c) on the new ppp0: $args" ;;
    *) fail "no DHCPv6 client on ppp0 (pid \"$pid\": $args)" ;;
  esac
  grep 'report: wan' /var/log/router-ppp-up.log 2>/dev/null | tail -n 1 | sed 's/^/    the hook: /'
  # The delegation again, through the new client.
  if wait_until 20 br0_delegated; then
    ok "br0 has a /64 of $ISP_PD again after the redial"
  else
    fail "no /64 of $ISP_PD on br0 after the redial"
  fi

  echo "== a release over PPP: the DHCPv6 client stopped, ppp0's address from the ISP gone"
  old_dhcp6c=$(cat /var/run/dhcp6c.pid 2>/dev/null)
  save setIPv6WanCfgRelease
  released() { ! ppp0_addressed && ! alive "$old_dhcp6c"; }
  if wait_until 15 released; then
    ok "ppp0 no longer holds $ISP_NA and dhcp6c (pid $old_dhcp6c) is stopped: $(ip -6 addr show dev ppp0 scope global 2>&1 | grep inet6 | tr '\n' ' ')"
  else
    fail "after the release: ppp0 $(ip -6 addr show dev ppp0 2>&1 | grep inet6 | tr '\n' ' '); dhcp6c $old_dhcp6c alive: $(alive "$old_dhcp6c" && echo yes || echo no)"
  fi
  [ -d /sys/class/net/ppp0 ] && ok "the session stays: ppp0 is there" || fail "ppp0 went with the release"
  # The ISP's server hears of it: the client sends a Release as it ends.
  isp_released() { grep -q 'has been released' "$work/isp-dhcp6s.log" 2>/dev/null; }
  if wait_until 5 isp_released; then
    ok "the ISP's dhcp6s: $(grep 'has been released' "$work/isp-dhcp6s.log" | tail -n 1 | sed 's/^[A-Z][a-z][a-z]\/[0-9/]*[ :0-9]*: //')"
  else
    fail "the ISP's dhcp6s logged no release"
  fi

  echo "== on demand: pppd dials when the DHCPv6 client's first packet leaves"
  t0=$(now)
  # shellcheck disable=SC2086
  save setIPv6WanCfg $wan_form linkType=1 pppoePass="$ISP_PASS" pppoeRedialPeriod=5 connectionType=1
  case $(report_of ppp) in
    "started: pppd on eth1 (on demand, idle 300 s; "*) ok "the report: ppp $(report_of ppp)" ;;
    *) fail "the report: ppp $(report_of ppp)" ;;
  esac
  if wait_until 60 ppp0_addressed; then
    ok "ppp0 has the ISP's address $ISP_NA on demand, $(since "$t0") s after the save"
  else
    fail "no address on ppp0 on demand"
    tail -n 20 /var/log/pppd.log
  fi

  echo "== a wrong password: refused by the ISP, said in the report"
  t0=$(now)
  # shellcheck disable=SC2086
  save setIPv6WanCfg $wan_form linkType=1 pppoePass=wrong-pass pppoeRedialPeriod=1
  why=$(report_of ppp)
  case $why in
    "failed: "*"authentication failed"*) ok "the report: ppp $why ($(since "$t0") s)" ;;
    *) fail "the report: ppp $why"; tail -n 20 /var/log/pppd.log ;;
  esac
  grep -q 'authentication failed' /var/log/pppd.log && ok "pppd's log: $(grep 'authentication failed' /var/log/pppd.log | tail -n 1)" ||
    fail "pppd's log says nothing of a failed login"
  [ -d /sys/class/net/ppp0 ] && fail "ppp0 is still there" || ok "no ppp0 after the refused login (pppd waits 60 s to dial again)"

  echo "== no access concentrator answers: said in the report, and the save is answered soon"
  : >"$work/stop-ac"
  wait_until 20 test -e "$work/ac-stopped" || fail "the ISP end did not stop its access concentrator"
  t0=$(now)
  # shellcheck disable=SC2086
  save setIPv6WanCfg $wan_form linkType=1 pppoePass="$ISP_PASS" pppoeRedialPeriod=1
  took=$(since "$t0")
  why=$(report_of ppp)
  case $why in
    "failed: Timeout waiting for PADO packets"*) ok "the report: ppp $why ($took s)" ;;
    *) fail "the report: ppp $why"; tail -n 20 /var/log/pppd.log ;;
  esac
  # The host serves one request at a time and drops a client idle for 30 s: a save that waits
  # that long for a silent concentrator leaves every page without an answer.
  if awk -v t="$took" 'BEGIN { exit !(t < 20) }'; then
    ok "the save was answered in $took s"
  else
    fail "the save was answered only after $took s (a page's other requests wait as long)"
  fi
  pid=$(cat /var/run/pppd-wan.pid 2>/dev/null)
  alive "$pid" && ok "pppd (pid $pid) goes on dialling" || fail "no pppd dials on"

  echo "== Ethernet again: pppd stopped"
  # shellcheck disable=SC2086
  save setIPv6WanCfg $wan_form linkType=0
  pid=$(cat /var/run/pppd-wan.pid 2>/dev/null)
  case $(report_of ppp) in "off: "*) ok "the report: ppp $(report_of ppp)" ;; *) fail "the report: ppp $(report_of ppp)" ;; esac
  [ -n "$pid" ] && fail "the pid file of pppd is still there ($pid)" || ok "pppd is stopped, its pid file gone"
  pidof pppd >/dev/null 2>&1 && fail "a pppd still runs: $(pidof pppd)" || ok "no pppd runs on the router"

  echo "== the tunnel switch, with no IPv4 address on the WAN"
  save setTunnel6 submit=Save enable_tunnel6=1
  case $(report_of tunnel) in
    "failed: the 6to4 tunnel was not started: the WAN eth1 has no IPv4 address") ok "the report: tunnel $(report_of tunnel)" ;;
    *) fail "the report: tunnel $(report_of tunnel)" ;;
  esac
  [ -d /sys/class/net/tun6to4 ] && fail "a tunnel was made" || ok "no tunnel"
  echo "== a private IPv4 address"
  ip addr add 10.0.0.2/24 dev eth1
  save setTunnel6 submit=Save enable_tunnel6=1
  case $(report_of tunnel) in
    "failed: "*"10.0.0.2 is private"*) ok "the report: tunnel $(report_of tunnel)" ;;
    *) fail "the report: tunnel $(report_of tunnel)" ;;
  esac
  ip addr del 10.0.0.2/24 dev eth1
  echo "== a public IPv4 address: the tunnel through the relay $RELAY, the LAN's prefix entry on eth1's 6to4"
  ip addr add "$ROUTER_V4/24" dev eth1
  ip route add default via 198.51.100.1 dev eth1
  # The switch is on since the saves above: this save of the WAN starts the tunnel.
  t0=$(now)
  # shellcheck disable=SC2086
  save setIPv6WanCfg $wan_form linkType=0 if6to4_0=eth1
  case $(report_of tunnel) in
    "started: 6to4 tun6to4 from $ROUTER_V4 (2002:c633:6402::1/16), default route via the relay $RELAY; br0: 2002:c633:6402:0::1/64") ok "the report: tunnel $(report_of tunnel)" ;;
    *) fail "the report: tunnel $(report_of tunnel)" ;;
  esac
  grep -q 'Base6to4Interface eth1;' /var/radvd.conf && ok "radvd's file names eth1 as the base of the prefix" ||
    fail "radvd's file has no Base6to4Interface eth1"
  save setTunnel6 submit=Save enable_tunnel6=1
  case $(report_of tunnel) in
    "kept: 6to4 tun6to4 from $ROUTER_V4 "*) ok "a second save keeps it: tunnel $(report_of tunnel)" ;;
    *) fail "a second save: tunnel $(report_of tunnel)" ;;
  esac
  ip -d link show tun6to4 2>&1 | sed 's/^/    /'
  ip -d link show tun6to4 2>/dev/null | grep -q "sit.*local $ROUTER_V4" && ok "tun6to4 is a sit tunnel from $ROUTER_V4" || fail "no sit tunnel from $ROUTER_V4"
  ip -6 addr show dev tun6to4 2>/dev/null | grep -q 'inet6 2002:c633:6402::1/16' && ok "tun6to4 holds 2002:c633:6402::1/16" || fail "tun6to4 lacks 2002:c633:6402::1/16"
  ip -6 route show default | grep -q "via ::$RELAY dev tun6to4" && ok "the default route goes to ::$RELAY on tun6to4" ||
    fail "no default route through the relay: $(ip -6 route show default | tr '\n' ' ')"
  first=
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    if ping -6 -c 1 -W 1 "$FAR_HOST" >/dev/null 2>&1; then first=$(since "$t0"); break; fi
  done
  if [ -n "$first" ]; then
    ok "the router reaches $FAR_HOST behind the relay through the tunnel"
    echo "timing: tunnel save to the first reply from $FAR_HOST $first s"
  else
    fail "no reply from $FAR_HOST through the tunnel"
  fi
  ip -6 addr show dev br0 | grep -q 'inet6 2002:c633:6402::1/64' && ok "br0 holds 2002:c633:6402::1/64" ||
    fail "br0 lacks the LAN's 6to4 address: $(ip -6 addr show dev br0 | grep inet6 | tr '\n' ' ')"
  # The LAN client as it finds the router: its adverts (rdisc6), its own address, a ping.
  ip netns exec "$client" rdisc6 -1 -w 3000 eth0 >"$work/client-rdisc6" 2>&1
  grep -q 'Prefix *: 2002:c633:6402::/64' "$work/client-rdisc6" && ok "the LAN client hears 2002:c633:6402::/64 advertised" ||
    { fail "the LAN client hears no 6to4 prefix:"; cat "$work/client-rdisc6"; }
  client_6to4() { ip -n "$client" -6 addr show dev eth0 | grep 'inet6 2002:c633:6402:' | grep -qv tentative; }
  wait_until 10 client_6to4 && ok "the LAN client's address: $(ip -n "$client" -6 addr show dev eth0 | sed -n 's/.*inet6 \(2002:[^ ]*\).*/\1/p')" ||
    fail "the LAN client has no 6to4 address"
  # From its 6to4 address: beside it the client has one of the stored 2001:db8:1::/64, which
  # it would choose for 2001:db8:ee::1 and which no relay routes back.
  src=$(ip -n "$client" -6 addr show dev eth0 | sed -n 's/.*inet6 \(2002:[^/]*\).*/\1/p' | head -n 1)
  first=
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    if ip netns exec "$client" ping -6 -c 1 -W 1 -I "$src" "$FAR_HOST" >/dev/null 2>&1; then first=$(since "$t0"); break; fi
  done
  if [ -n "$first" ]; then
    ok "the LAN client reaches $FAR_HOST through the router's tunnel"
    echo "timing: tunnel save to the LAN client's first reply from $FAR_HOST $first s"
  else
    fail "the LAN client gets no reply from $FAR_HOST"
  fi
  echo "== the tunnel switch off"
  save setTunnel6 submit=Save enable_tunnel6=0
  case $(report_of tunnel) in "off: "*) ok "the report: tunnel $(report_of tunnel)" ;; *) fail "the report: tunnel $(report_of tunnel)" ;; esac
  [ -d /sys/class/net/tun6to4 ] && fail "tun6to4 is still there" || ok "tun6to4 is gone"
  ip -6 route show default | grep -q "::$RELAY" && fail "a route through the relay is left" || ok "no route through the relay is left"
  ping -6 -c 1 -W 2 "$FAR_HOST" >/dev/null 2>&1 && fail "$FAR_HOST still answers" || ok "$FAR_HOST is out of reach"
  ip -6 addr show dev br0 | grep -q 'inet6 2002:' && fail "a 6to4 address is left on br0" || ok "no 6to4 address is left on br0"
  ip netns exec "$client" ping -6 -c 1 -W 2 -I "$src" "$FAR_HOST" >/dev/null 2>&1 && fail "the LAN client still reaches $FAR_HOST" ||
    ok "the LAN client no longer reaches $FAR_HOST"
  [ "$bad" -eq 0 ]
}

if [ "${1:-}" = router-side ]; then
  shift
  router_side "$@"
  exit $?
fi

[ $# -eq 1 ] || { echo "usage: $0 IPV6_DEVHOST" >&2; exit 2; }
devhost=$1
for c in pppd pppoe-server radvd dhcp6s dhcp6c ip unshare; do
  command -v "$c" >/dev/null 2>&1 || { echo "FAIL: no $c here"; exit 1; }
done

tag=wanchk-$$
namespaces=
work=$(mktemp -d /tmp/wan-check.XXXXXX)
server=
cleanup() {
  trap '' INT TERM
  for f in "$work"/isp-*.pid; do [ -r "$f" ] && kill "$(cat "$f")" 2>/dev/null; done
  lab_teardown
  rm -f /etc/ppp/ipv6-up.d/isp-end /etc/ppp/pap-secrets
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

lab_build "$tag" && lab_ready "$tag" || { echo "FAIL: the namespaces did not come up"; exit 1; }
mac=$(ip -n "$tag-r" link show eth1 | awk '$1 == "link/ether" {print $2}')

# The ISP end: the access concentrator, a login for the router, and radvd and dhcp6s on each
# session; dhcp6s knows the router by the DUID of its Ethernet and delegates the /56 to it.
pppoe_isp_start "$work" "$tag-u" "$mac" "$ISP_USER" "$ISP_PASS" "$ISP_NA" "$ISP_PD" "$ISP_DNS"
sleep 1
server=$(cat "$work/isp-pppoe-server.pid" 2>/dev/null)
# The 6to4 relay on the ISP's side of the router's Ethernet, and a host behind it.
ip -n "$tag-u" addr add 198.51.100.1/24 dev eth0 &&
  ip -n "$tag-u" addr add "$RELAY/32" dev lo &&
  ip -n "$tag-u" tunnel add tun6to4 mode sit remote any local "$RELAY" ttl 64 &&
  ip -n "$tag-u" link set tun6to4 up &&
  ip -n "$tag-u" -6 addr add 2002:c058:6301::1/16 dev tun6to4 &&
  ip -n "$tag-u" -6 addr add "$FAR_HOST/64" dev lo ||
  { echo "FAIL: the relay could not be set up"; exit 1; }
alive "$server" || { echo "FAIL: pppoe-server did not start"; cat "$work/isp-pppoe-server.log"; exit 1; }

# The router's form of router advertisements, as the WAN page sends it beside its own fields.
cat >"$work/radvd.vars" <<'EOF'
enable_radvd=1
RadvdInterFaceName=br0
MaxRtrAdvInterval=600
MinRtrAdvInterval=198
MinDelayBetweenRAs=3
AdvManagedFlag=1
AdvOtherConfigFlag=1
AdvLinkMTU=0
AdvReachableTime=0
AdvRetransTimer=0
AdvCurHopLimit=64
AdvDefaultLifetime=1800
AdvDefaultPreference=medium
AdvsourceLLAddress=1
UnicastOnly=0
prefix_type=0
Prefix=2001:db8:1::/64
Enabled_0=1
AdvOnLinkFlag_0=1
AdvAutonomousFlag_0=1
AdvValidLifetime_0=2592000
AdvPreferredLifetime_0=604800
AdvRouterAddr_0=0
if6to4_0=
Enabled_1=0
EOF

kill_child=
unshare --help 2>&1 | grep -q -- --kill-child && kill_child=--kill-child
# shellcheck disable=SC2016 # for the inner shell
timeout -k 5 240 "$(command -v ip)" netns exec "$tag-r" "$(command -v unshare)" $kill_child \
  -p -f --mount-proc -m "$(command -v sh)" -c 'mount -t tmpfs wan-check-var /var &&
    mkdir -p /var/run /var/log /var/lib/dhcpv6 && exec sh "$1" router-side "$2" "$3" "$4"' \
  sh "$here/wan_check.sh" "$devhost" "$work" "$tag-c" &
router=$!
# The ISP ends the router's session once it is up: its pppd goes.
if wait_until 120 test -e "$work/dialled"; then
  for p in $(ip netns pids "$tag-u"); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = pppd ] && kill "$p" && echo "the ISP's pppd (pid $p) ends the session"
  done
  : >"$work/session-ended"
fi
# Then the access concentrator goes silent.
if wait_until 200 test -e "$work/stop-ac"; then
  kill "$server" && echo "pppoe-server (pid $server) stopped"
  : >"$work/ac-stopped"
fi
wait "$router"
rc=$?
[ "$rc" -eq 0 ] || bad=$((bad + 1))

echo "== the ISP end"
if grep -q "user=\"$ISP_USER\" password=\"\*\*\*\*\*\*\*\*\"\|PAP peer authentication succeeded for $ISP_USER" "$work/isp-pppd.log"; then
  ok "the ISP's pppd: $(grep "authentication succeeded" "$work/isp-pppd.log" | head -n 1)"
else
  fail "the ISP's pppd logged no login of $ISP_USER"
fi
if grep -q "PAP peer authentication failed for $ISP_USER" "$work/isp-pppd.log"; then
  ok "the ISP's pppd: $(grep "authentication failed" "$work/isp-pppd.log" | head -n 1)"
else
  fail "the ISP's pppd logged no refused login"
fi
if grep -q "$ISP_PD" "$work/isp-dhcp6s.log" 2>/dev/null; then
  ok "the ISP's dhcp6s delegated $ISP_PD to the router's DUID"
else
  fail "the ISP's dhcp6s delegated nothing"
  tail -n 20 "$work/isp-dhcp6s.log" 2>/dev/null
fi
if [ "$bad" -ne 0 ]; then
  for f in isp-pppd.log isp-pppoe-server.log isp-sessions.log isp-dhcp6s.log; do
    echo "--- $f"
    tail -n 30 "$work/$f" 2>/dev/null
  done
fi
[ "$bad" -eq 0 ] && echo "wan check passed" || echo "wan check FAILED"
[ "$bad" -eq 0 ]
