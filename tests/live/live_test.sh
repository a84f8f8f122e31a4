#!/bin/sh
# The module against the real kernel tables, the real ifconfig and killall, and a real DHCPv6
# server and client.
#
# Usage: live_test.sh IPV6_DEVHOST IPV6MODULE_SO
#
# Builds a small router out of network namespaces of its own (an upstream end with a link-local
# gateway on "eth1", a bridge "br0" with a LAN client behind it) and runs the handlers through
# the development host inside the router's namespace, in private PID and mount namespaces with a
# tmpfs on /var: whatever the handlers read, write, remove or kill belongs to the test, and the
# machine's own interfaces, /var files and processes stay as they were (checked at the end).
# Exits 0 when every check passes, 1 when one fails, 77 when the suite cannot run here (under CI
# that is a failure too).
set -u

here=$(cd "$(dirname "$0")" && pwd)
self=$here/$(basename "$0")
# The router's own commands (ip, ifconfig, killall, dhcp6s) live in the sbin folders.
case ":$PATH:" in *:/usr/sbin:*) ;; *) PATH=$PATH:/usr/sbin ;; esac
case ":$PATH:" in *:/sbin:*) ;; *) PATH=$PATH:/sbin ;; esac
export PATH

failures=0
ok() { echo "ok: $*"; }
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
py() {
  if "$LIVE_PYTHON" "$here/live_check.py" "$@"; then return 0; fi
  failures=$((failures + 1))
  return 1
}

. "$here/../../scripts/lab/lib.sh"

# ---------------------------------------------------------------------------------------------
# Inside the router: network namespace R, private PID namespace (this shell is its PID 1) and
# private mount namespace.

# handler NAME OUT [name=value ...]: one call of the development host; the reply goes to
# OUT.json, the trace to OUT.trace, shown when the call fails.
handler() {
  name=$1
  out=$2
  shift 2
  if [ -n "$init_script" ]; then
    set -- --init-script "$init_script" "$name" "$@"
  else
    set -- "$name" "$@"
  fi
  # Bounded: a call that hangs must fail here, not run into the test's time limit.
  timeout -k 5 60 "$LIVE_DEVHOST" call --root / --store "$LIVE_WORK/store.json" \
    --module "$LIVE_MODULE" "$@" \
    >"$LIVE_WORK/$out.json" 2>"$LIVE_WORK/$out.trace" </dev/null
  rc=$?
  if [ "$rc" -eq 0 ]; then return 0; fi
  fail "$name returned $rc"
  sed 's/^/  | /' "$LIVE_WORK/$out.json" "$LIVE_WORK/$out.trace" | tail -n 30
  return 1
}

show_log() {
  echo "  --- $1"
  tail -n 25 "$1" 2>/dev/null | sed 's/^/  | /'
}

server_ready() {
  pid=$(cat /var/run/dhcp6s.pid 2>/dev/null)
  alive "$pid" || return 1
  # It runs on the copy of /var/dhcp6s.conf that passed the init script's check.
  tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- '-c /var/run/dhcp6s.conf .*br0' || return 1
  cmp -s /var/run/dhcp6s.conf /var/dhcp6s.conf || return 1
  grep -q "create_pool: name=pool1, range=$pool_start->$pool_end" /var/log/dhcp6s.log
}

dhcp6c_gone() { ! alive "$wan_client"; }

router_steps() {
  w=$LIVE_WORK
  init_script=
  many_addrs=300
  many_runs=5
  pool_start=2001:db8:88::100
  pool_end=2001:db8:88::1ff
  # The handlers write /var/dhcp6s.conf and read /var/dnsmasq_resolv.conf; the servers keep
  # their DUIDs under /var/lib/dhcpv6.
  if ! mount -t tmpfs -o mode=0755 ipv6-live-var /var; then
    echo "FAIL: cannot mount a private /var"
    return 1
  fi
  mkdir -p /var/lib/dhcpv6 /var/run /var/tmp /var/log
  printf 'nameserver 2001:0db8:0001:0000:0000:0000:0000:0053\n' >/var/dnsmasq_resolv.conf

  echo "== store"
  timeout -k 5 60 "$LIVE_DEVHOST" call --root / --store "$w/store.json" --module "$LIVE_MODULE" \
    getIPv6Cfg \
    >/dev/null 2>"$w/defaults.trace" </dev/null
  if [ ! -s "$w/store.json" ]; then
    fail "the development host made no store file"
    show_log "$w/defaults.trace"
    return 1
  fi
  py prepare-store "$w/store.json" 2001:db8:77::1 60 || return 1

  echo "== getIPv6Status and getIPv6StaInfo report what the kernel holds"
  handler getIPv6Status status && py status "$w/status.json" 20010db8000100000000000000000053
  handler getIPv6StaInfo stainfo && py stainfo "$w/stainfo.json"

  echo "== getIPv6Cfg reports the global address of eth1"
  handler getIPv6Cfg cfg && py cfg "$w/cfg.json"

  echo "== a save of setDhcpv6sCfg takes the old LAN address off and serves the new pool"
  if "$LIVE_PYTHON" "$here/live_check.py" has-addr br0 2001:db8:77::1 60; then
    ok "br0 holds the stored LAN address 2001:db8:77::1/60 before the save"
  else
    fail "br0 lacks the stored LAN address 2001:db8:77::1/60 before the save"
  fi
  init_script=$LIVE_ROUTER_INIT
  handler setDhcpv6sCfg save submit=Save \
    lan_ip_0=2001 lan_ip_1=db8 lan_ip_2=88 lan_ip_3=0 lan_ip_4=0 lan_ip_5=0 lan_ip_6=0 \
    lan_ip_7=1 prefix_len_lan=64 enable_dhcpv6s=1 dnsaddr=2001:db8:88::53 interfacenameds=br0 \
    addrPoolStart=$pool_start addrPoolEnd=$pool_end
  init_script=
  py set-reply "$w/save.json" 30
  if "$LIVE_PYTHON" "$here/live_check.py" has-addr br0 2001:db8:77::1 60; then
    fail "the previously stored LAN address 2001:db8:77::1/60 is still on br0"
  else
    ok "the previously stored LAN address 2001:db8:77::1/60 is gone from br0"
  fi
  py saved "$w/store.json" /var/dhcp6s.conf 2001:db8:88::1 64 2001:db8:88::53 br0 \
    "$pool_start" "$pool_end"
  if wait_until 10 server_ready; then
    ok "the init script started dhcp6s on br0 with /var/dhcp6s.conf and it made the pool"
    cat >"$w/dhcp6c-lan.conf" <<EOF
interface eth0 { send ia-na 1; request domain-name-servers; };
id-assoc na 1 { };
EOF
    nsenter --net="/run/netns/$LIVE_CLIENT_NS" unshare --kill-child --pid --fork --mount-proc \
      --mount sh -c 'mount -t tmpfs ipv6-live-var /var && mkdir -p /var/lib/dhcpv6 &&
        exec dhcp6c -f -D -c "$1" -p "$2" eth0' sh "$w/dhcp6c-lan.conf" "$w/dhcp6c-lan.pid" \
      >"$w/dhcp6c-lan.log" 2>&1 </dev/null &
    lan_client=$!
    if ! wait_until 30 "$LIVE_PYTHON" "$here/live_check.py" lease "$LIVE_CLIENT_NS" eth0 \
      "$pool_start" "$pool_end"; then
      fail "the LAN client obtained no address from $pool_start to $pool_end within 30 s"
      show_log /var/log/dhcp6s.log
      show_log "$w/dhcp6c-lan.log"
    fi
    # unshare ignores SIGTERM while it waits; its child dies with it (--kill-child).
    kill -KILL "$lan_client" 2>/dev/null
    wait "$lan_client" 2>/dev/null
  else
    fail "no dhcp6s serving $pool_start to $pool_end on br0 after the save"
    show_log "$w/save.trace"
    show_log /var/log/dhcp6s.log
  fi

  echo "== setIPv6WanCfgRelease takes the global addresses off eth1 and stops dhcp6c"
  # The one the init script started on the save above, from the stored WAN settings.
  wan_client=$(cat /var/run/dhcp6c.pid 2>/dev/null)
  if alive "$wan_client" && [ "$(cat "/proc/$wan_client/comm")" = dhcp6c ]; then
    ok "the init script's dhcp6c runs on eth1 (pid $wan_client in the router's PID namespace)"
  else
    fail "no dhcp6c runs on eth1 after the save"
    show_log /var/log/router-init.log
    show_log /var/log/dhcp6c.log
  fi
  # Fixed WAN addresses come with other lengths than /64; the kernel removes each only when it
  # is named with its own.
  other_lengths="2001:db8:48::5/48 2001:db8:56::5/56 2001:db8:80::5/128"
  for a in $other_lengths; do
    ip -6 addr add "$a" dev eth1 nodad || fail "cannot add $a to eth1"
  done
  ip -j -6 addr show dev eth1 >"$w/eth1-before.json"
  ip -j -6 addr show dev br0 >"$w/br0-before.json"
  handler setIPv6WanCfgRelease release && py set-reply "$w/release.json" 0
  py released "$w/eth1-before.json" "$w/br0-before.json"
  for a in $other_lengths; do
    if ip -6 -o addr show dev eth1 | grep -q " inet6 $a "; then
      fail "$a is still on eth1 after the release"
    else
      ok "$a is gone from eth1"
    fi
  done
  if wait_until 10 dhcp6c_gone; then
    ok "dhcp6c on eth1 is stopped"
  else
    fail "dhcp6c on eth1 still runs after the release"
    kill -KILL "$wan_client" 2>/dev/null
  fi
  wait "$wan_client" 2>/dev/null
  left=$(pgrep -x dhcp6c | tr '\n' ' ')
  if [ -z "$left" ]; then
    ok "no dhcp6c is left in the router"
  else
    fail "dhcp6c left running: $left"
  fi
  if alive "$(cat /var/run/dhcp6s.pid 2>/dev/null)"; then
    ok "dhcp6s still runs: the release stops only the client"
  else
    fail "dhcp6s is gone after the release"
  fi

  echo "== setIPv6WanCfgRelease takes $many_addrs addresses off eth1, in each of $many_runs runs"
  # More addresses than the release collects in one pass of the table, so it reads the table
  # again after removals; the kernel's table shifts under a reader that removes as it reads.
  run=1
  while [ "$run" -le "$many_runs" ]; do
    i=0
    while [ "$i" -lt "$many_addrs" ]; do
      printf 'address add 2001:db8:%x:%x::%x/64 dev eth1 nodad\n' \
        $((0x100 + run)) $((i % 13)) $((i + 1))
      i=$((i + 1))
    done >"$w/many.batch"
    if ! ip -6 -batch "$w/many.batch"; then
      fail "cannot add $many_addrs addresses to eth1 (run $run)"
      break
    fi
    handler setIPv6WanCfgRelease "many$run" &&
      py none-global eth1 "$many_addrs" "run $run of $many_runs"
    run=$((run + 1))
  done

  [ "$failures" -eq 0 ]
}

if [ "${1:-}" = --router ]; then
  router_steps
  exit $?
fi

# ---------------------------------------------------------------------------------------------
# Outside: checks, the namespaces, and the machine's state before and after.

cannot_run() {
  if [ -n "${CI+set}" ]; then
    echo "FAILED: the live system suite cannot run, and CI is set: $*"
    exit 1
  fi
  echo "SKIPPED: the live system suite cannot run here: $*"
  exit 77
}

if [ $# -ne 2 ]; then
  echo "usage: $0 IPV6_DEVHOST IPV6MODULE_SO" >&2
  exit 2
fi
devhost=$1
module=$2
for f in "$devhost" "$module"; do
  [ -f "$f" ] || { echo "FAILED: no such file: $f"; exit 1; }
done

[ "$(id -u)" -eq 0 ] || cannot_run "it needs root (network namespaces, mounts)"
missing=
for c in ip unshare nsenter mount timeout ifconfig killall pgrep dhcp6s dhcp6c python3; do
  command -v "$c" >/dev/null 2>&1 || missing="$missing $c"
done
[ -z "$missing" ] || cannot_run "missing commands:$missing (see scripts/install-deps.sh)"

tag=ipv6live-$$-$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')
ns_router=$tag-r
ns_up=$tag-u
ns_client=$tag-c
namespaces=
work=
router_pid=
decoy_pid=
watchdog_pid=

cleanup() {
  if [ -n "$watchdog_pid" ]; then
    kill "$watchdog_pid" 2>/dev/null
    wait "$watchdog_pid" 2>/dev/null
  fi
  if [ -n "$router_pid" ]; then
    kill -KILL "$router_pid" 2>/dev/null
    wait "$router_pid" 2>/dev/null
  fi
  if [ -n "$decoy_pid" ]; then
    kill "$decoy_pid" 2>/dev/null
    wait "$decoy_pid" 2>/dev/null
  fi
  for ns in $namespaces; do
    for p in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$p" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
  done
  namespaces=
  router_pid=
  decoy_pid=
  watchdog_pid=
  [ -n "$work" ] && rm -rf "$work"
  work=
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# What the machine holds that the handlers would touch if they escaped the namespaces.
machine_state() {
  for f in /var/dhcp6s.conf /var/dnsmasq_resolv.conf /var/lib/dhcpv6/dhcp6s_duid \
    /var/lib/dhcpv6/dhcp6c_duid; do
    if [ -e "$f" ]; then
      echo "$f $(cksum <"$f") $(stat -c %Y "$f")"
    else
      echo "$f absent"
    fi
  done
  echo "dhcp6c processes: $(machine_processes dhcp6c)"
  echo "dhcp6s processes: $(machine_processes dhcp6s)"
}

# Processes of the daemon NAME in the machine's own PID and network namespaces: those of the
# test (and of any other run of it) live in namespaces of their own. Only the daemon's own
# program counts: the simulated router's stand-ins, scripts of the same name that the host's
# suites start beside this one, change nothing on the machine.
machine_processes() {
  own_pid_ns=$(readlink /proc/self/ns/pid)
  own_net_ns=$(readlink /proc/self/ns/net)
  for p in $(pgrep -x "$1" | sort -n); do
    case $(readlink "/proc/$p/exe" 2>/dev/null) in */"$1") ;; *) continue ;; esac
    [ "$(readlink "/proc/$p/ns/pid" 2>/dev/null)" = "$own_pid_ns" ] || continue
    [ "$(readlink "/proc/$p/ns/net" 2>/dev/null)" = "$own_net_ns" ] || continue
    printf '%s ' "$p"
  done
}

# ctest ends a test that overruns with SIGKILL, which no trap sees: stop well before that.
(
  trap 'kill "$nap" 2>/dev/null; exit 0' TERM
  sleep 240 &
  nap=$!
  wait "$nap" && echo "FAILED: the live system suite overran 240 s" && kill -TERM $$
) &
watchdog_pid=$!

# Namespaces that a run killed outright left behind; their run's process is gone.
sweep_stale_namespaces ipv6live

work=$(mktemp -d /tmp/ipv6-live.XXXXXX) || { echo "FAILED: no temporary folder"; exit 1; }
chmod 755 "$work"
before=$(machine_state)

for ns in "$ns_router" "$ns_up" "$ns_client"; do
  ip netns add "$ns" 2>"$work/netns.err" || cannot_run "ip netns add fails: $(head -n1 "$work/netns.err")"
  namespaces="$namespaces $ns"
  ip -n "$ns" link set lo up
  # Duplicate detection only delays the addresses; the namespaces hold no other host.
  ip netns exec "$ns" sh -c 'for k in all default; do
      echo 0 >/proc/sys/net/ipv6/conf/$k/accept_dad; done'
done
ip netns exec "$ns_router" unshare --kill-child --pid --fork --mount-proc --mount \
  sh -c 'mount -t tmpfs ipv6-live-probe /var' 2>"$work/unshare.err" ||
  cannot_run "private PID and mount namespaces fail: $(head -n1 "$work/unshare.err")"
ip -n "$ns_router" link add eth1 type veth peer name eth0 netns "$ns_up" 2>"$work/veth.err" ||
  cannot_run "veth interfaces fail: $(head -n1 "$work/veth.err")"
ip -n "$ns_router" link add br0 type bridge mcast_snooping 0 2>"$work/bridge.err" ||
  cannot_run "bridge interfaces fail: $(head -n1 "$work/bridge.err")"

setup() {
  ip -n "$ns_router" link add lan1 type veth peer name eth0 netns "$ns_client" &&
    ip -n "$ns_router" link set lan1 master br0 &&
    ip -n "$ns_router" link set lan1 up &&
    ip -n "$ns_router" link set br0 up &&
    ip -n "$ns_router" link set eth1 up &&
    ip -n "$ns_up" link set eth0 up &&
    ip -n "$ns_client" link set eth0 up &&
    ip -n "$ns_up" -6 addr add fe80::1/64 dev eth0 nodad &&
    ip -n "$ns_up" -6 addr add 2001:db8:1::1/64 dev eth0 nodad &&
    ip -n "$ns_router" -6 addr add 2001:db8:1::5/64 dev eth1 nodad &&
    ip -n "$ns_router" -6 addr add 2001:db8:2::5/64 dev eth1 nodad &&
    ip -n "$ns_router" -6 route add default via fe80::1 dev eth1 &&
    ip -n "$ns_router" -6 addr add 2001:db8:77::1/60 dev br0 nodad
}
setup || { echo "FAILED: cannot build the router's namespaces"; exit 1; }

link_local_ready() {
  ip -n "$1" -6 addr show dev "$2" scope link 2>/dev/null | grep -q inet6 &&
    ! ip -n "$1" -6 addr show dev "$2" 2>/dev/null | grep -q tentative
}
for pair in "$ns_router eth1" "$ns_router br0" "$ns_client eth0"; do
  # shellcheck disable=SC2086
  wait_until 10 link_local_ready $pair || { echo "FAILED: no link-local address on $pair"; exit 1; }
done
echo "router: $ns_router (eth1 to $ns_up, br0 to $ns_client)"
ip -n "$ns_router" -6 addr show | sed 's/^/  /'
ip -n "$ns_router" -6 route show | sed 's/^/  /'

# A process named dhcp6c outside the router's PID namespace: its killall must not reach it.
mkdir -p "$work/decoy"
cp "$(command -v sleep)" "$work/decoy/dhcp6c"
# It sits in the router's network namespace so that the machine's process check leaves it out.
ip netns exec "$ns_router" "$work/decoy/dhcp6c" 600 &
decoy_pid=$!

LIVE_DEVHOST=$devhost LIVE_MODULE=$module LIVE_WORK=$work LIVE_CLIENT_NS=$ns_client \
  LIVE_ROUTER_INIT=$(cd "$here/../../router" && pwd)/init.sh \
  LIVE_PYTHON=$(command -v python3) \
  ip netns exec "$ns_router" unshare --kill-child --pid --fork --mount-proc --mount \
  sh "$self" --router &
router_pid=$!
wait "$router_pid"
router_rc=$?
router_pid=
[ "$router_rc" -eq 0 ] || fail "checks inside the router failed"

if alive "$decoy_pid"; then
  ok "a dhcp6c outside the router's PID namespace survived the release"
else
  fail "a dhcp6c outside the router's PID namespace was killed"
fi

cleanup
left=$(ip netns list 2>/dev/null | grep "^$tag-")
if [ -z "$left" ]; then
  ok "no namespace of this run is left"
else
  fail "namespaces left: $left"
fi
after=$(machine_state)
if [ "$before" = "$after" ]; then
  ok "the machine's /var files, dhcp6c and dhcp6s processes are as before"
else
  fail "the machine's state changed"
  echo "  before:"
  echo "$before" | sed 's/^/    /'
  echo "  after:"
  echo "$after" | sed 's/^/    /'
fi

if [ "$failures" -eq 0 ]; then
  echo "live system suite passed"
  exit 0
fi
echo "live system suite FAILED"
exit 1
