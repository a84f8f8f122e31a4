#!/bin/sh
# The router's init script, the stand-in for the firmware's own: the development host runs it
# as "init.sh all" after a save, on the namespace router of the live suite, in the booted MIPS
# guest and in run.sh --lab; "init.sh all" at boot brings every stored service up as a save
# would. It reads every setting from the store with the host's read command (DEVHOST get) and
# (re)starts the router's IPv6 services from them:
#   the WAN     dhcp6c on the WAN interface, or the fixed address, route and DNS servers
#   the LAN     the stored LAN address on br0, radvd from the router advertisement record,
#               dhcp6s on a checked copy of the /var/dhcp6s.conf the module wrote
# The files come from router/render.sh, which has no effects of its own. Daemons are stopped
# and started by their pid files, never by name, each under a supervisor of its own that
# starts it again when it dies. Every start, stop and refusal is a line on standard output
# (the host's log) and in /var/log/router-init.log; each run ends with its report, one line a
# service: "report: SERVICE STATE: REASON" (router/README.md). The exit status is 0 when
# every service runs as the settings ask, 2 when one does not, 1 when the settings cannot be
# read.
#
# "init.sh radvd" redoes the router advertisements alone. "init.sh lan" redoes the home
# network (its address, radvd, dhcp6s): the DHCPv6 client's script runs it when the DNS
# servers it learnt or the prefix delegated to it change, since the adverts carry both.
# "init.sh wan" redoes the WAN part alone: pppd's IPv6-up hook runs it on every new ppp0.
# "init.sh supervise NAME PIDFILE COMMAND..." is the supervisor the script starts itself.
set -u

here=$(cd "$(dirname "$0")" && pwd)
. "$here/render.sh"
# Every fixed path under IPV6_MODULE_ROOT (the simulated router's folder); unset or "/", the
# router's own. /proc/PID stays the kernel's: the daemons are real processes.
R=${IPV6_MODULE_ROOT:-}
R=${R%/}
run=$R/var/run
log_file=$R/var/log/router-init.log
mkdir -p "$run" "$R/var/log" "$R/var/lib/dhcpv6"
# PPPoE (pppd) and the 6to4 tunnel.
. "$here/ppp.sh"
. "$here/tunnel6.sh"

log() {
  line=$(esc "$*")
  printf 'init: %s\n' "$line"
  printf '%s %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$line" >>"$log_file"
}
# Lines of a daemon's own output, indented under the line that names it.
log_quoted() {
  printf '%s\n' "$1" | while IFS= read -r l; do log "  $l"; done
}

# report SERVICE STATE REASON: one line of the report. STATE is started, kept, refused,
# failed or off; refused and failed mean the service does not run as the settings ask.
not_as_asked=
report() {
  case $2 in refused | failed) not_as_asked=1 ;; esac
  line=$(esc "$3")
  printf 'report: %s %s: %s\n' "$1" "$2" "$line"
  printf '%s report: %s %s: %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$1" "$2" "$line" >>"$log_file"
}

# Alive and not a zombie: a daemon whose parent is a shell may stay in /proc until reaped.
alive() {
  [ -n "$1" ] && [ -r "/proc/$1/stat" ] || return 1
  state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
  [ -n "$state" ] && [ "$state" != Z ]
}

# The pid in PIDFILE when it is a running NAME; a stale file (a pid reused by another
# program) names nothing.
running() {
  pid=$(cat "$2" 2>/dev/null) || pid=
  case $pid in '' | *[!0-9]*) return 1 ;; esac
  alive "$pid" && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$1" ]
}

# The supervisor of NAME, by its pid file and its command line (a reused pid names nothing).
supervisor() {
  spid=$(cat "$run/$1.supervise.pid" 2>/dev/null) || spid=
  case $spid in '' | *[!0-9]*) return 1 ;; esac
  alive "$spid" && tr '\0' ' ' <"/proc/$spid/cmdline" 2>/dev/null | grep -q " supervise $1 "
}

# Ends after TRIES fifths of a second or when PID is gone.
wait_gone() {
  tries=$2
  while [ "$tries" -gt 0 ] && alive "$1"; do
    sleep 0.2
    tries=$((tries - 1))
  done
  ! alive "$1"
}

# stop NAME PIDFILE WHAT: the supervisor first (it would start the daemon again), which ends
# the daemon; then anything left: TERM, up to 5 s for it to let go of its sockets, then KILL.
# $run/NAME.stopping names the daemon meanwhile (dhcp6c's script, which it waits for as it
# ends, must not wait for this run's lock).
stop() {
  running "$1" "$2" && echo "$pid" >"$run/$1.stopping"
  if supervisor "$1"; then
    kill "$spid" 2>/dev/null
    wait_gone "$spid" 35 || kill -KILL "$spid" 2>/dev/null
  fi
  rm -f "$run/$1.supervise.pid" "$run/$1.restarts"
  if running "$1" "$2"; then
    kill "$pid" 2>/dev/null
    if wait_gone "$pid" 25; then
      log "stopped $1 $3 (pid $pid)"
    else
      kill -KILL "$pid" 2>/dev/null
      log "stopped $1 $3 (pid $pid) with SIGKILL: it did not end within 5 s of SIGTERM"
    fi
  fi
  rm -f "$2" "$run/$1.stopping"
}

# start NAME PIDFILE WHAT COMMAND...: in the foreground of its supervisor, so that its log
# goes to /var/log/NAME.log rather than to a syslog the router may not run; it writes PIDFILE
# itself. The lock of this run is not passed on: a daemon would hold it for ever.
start() {
  d_name=$1
  d_pidfile=$2
  d_what=$3
  shift 3
  rm -f "$run/$d_name.restarts"
  sh "$here/init.sh" supervise "$d_name" "$d_pidfile" "$@" >/dev/null 2>&1 </dev/null 9>&- &
  echo $! >"$run/$d_name.supervise.pid"
  tries=25
  while [ "$tries" -gt 0 ] && ! running "$d_name" "$d_pidfile"; do
    sleep 0.2
    tries=$((tries - 1))
  done
  # Up a moment longer: a daemon that refuses its settings on the interface ends at once.
  running "$d_name" "$d_pidfile" && sleep 0.5
  if running "$d_name" "$d_pidfile"; then
    log "started $d_name $d_what (pid $pid): $*"
    return 0
  fi
  stop "$d_name" "$d_pidfile" "$d_what"
  log "$d_name $d_what did not start; the last lines of /var/log/$d_name.log:"
  why=$(tail -n 5 "$R/var/log/$d_name.log" 2>/dev/null)
  log_quoted "$why"
  last=$(printf '%s\n' "$why" | sed -n '$s/^[A-Z][a-z][a-z]\/[0-9/]*[ :0-9]*: //p')
  return 1
}

# SIGTERM to the supervisor: its daemon gets SIGTERM, and SIGKILL when it has not ended within
# 5 s (said in the log: a daemon that needs it did not clean up).
supervisor_ends() {
  if [ -n "$child" ]; then
    kill "$child" 2>/dev/null
    if ! wait_gone "$child" 25; then
      kill -KILL "$child" 2>/dev/null
      printf '%s %s (pid %s) did not end within 5 s of SIGTERM: ended with SIGKILL\n' \
        "$(date '+%Y-%m-%d %H:%M:%S')" "$name" "$child" >>"$log_file"
    fi
  fi
  exit 0
}

# The supervisor: COMMAND in the foreground, started again when it dies, after 1 s, then
# twice as long each time up to 30 s; back to 1 s once it has run a minute. A daemon that ends
# by SIGTERM or with status 0 was stopped on purpose (the release's "killall dhcp6c", an
# owner's killall): it is not started again, and the supervisor ends with it; the next run of
# this script starts it again where the settings ask for it. SIGTERM to the supervisor ends the
# daemon and then the supervisor.
supervise() {
  name=$1
  pidfile=$2
  shift 2
  child=
  trap 'supervisor_ends' TERM
  delay=1
  while :; do
    since=$(date +%s)
    "$@" >>"$R/var/log/$name.log" 2>&1 </dev/null &
    child=$!
    wait "$child"
    status=$?
    ran=$(($(date +%s) - since))
    if [ "$status" = 0 ] || [ "$status" = 143 ]; then
      printf '%s %s (pid %s) ended with status %s after %s s: stopped on purpose, not started again\n' \
        "$(date '+%Y-%m-%d %H:%M:%S')" "$name" "$child" "$status" "$ran" >>"$log_file"
      # A DHCPv6 client that ends has given its delegated prefix back (the release): the home
      # network follows.
      [ "$name" = dhcp6c ] && exec sh "$here/init.sh" lan >/dev/null 2>&1 </dev/null
      exit 0
    fi
    [ "$ran" -ge 60 ] && delay=1
    printf '%s %s\n' "$(date '+%H:%M:%S')" "$status" >>"$run/$name.restarts"
    printf '%s %s (pid %s) ended with status %s after %s s; started again in %s s\n' \
      "$(date '+%Y-%m-%d %H:%M:%S')" "$name" "$child" "$status" "$ran" "$delay" >>"$log_file"
    child=
    sleep "$delay" &
    wait $!
    delay=$((delay * 2))
    [ "$delay" -gt 30 ] && delay=30
  done
}

# What the supervisor of NAME did since the last run, for the report.
restarts() {
  [ -s "$run/$1.restarts" ] || return 0
  n=$(wc -l <"$run/$1.restarts" | tr -d ' ')
  at=$(tail -n 1 "$run/$1.restarts" | cut -d' ' -f1)
  printf '; it ended %s time(s) since the last run and was started again, last at %s' "$n" "$at"
  : >"$run/$1.restarts"
}

# Shell text of one value, for the environment file below.
quoted() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }

# Writes standard input to FILE by rename, so that no reader sees it half written.
put_file() {
  cat >"$1.$$" && mv -f "$1.$$" "$1"
}

read_settings() {
  # The DHCPv6 client runs its script with an environment of its own: the host's facts come
  # from the file the last "all" left.
  if [ -z "${DEVHOST:-}" ] && [ -r "$run/router-init.env" ]; then
    . "$run/router-init.env"
  fi
  if [ -z "${DEVHOST:-}" ] || [ -z "${DEVHOST_STORE:-}" ]; then
    log "no settings: DEVHOST and DEVHOST_STORE are not set (the host sets them)"
    return 1
  fi
  {
    echo "DEVHOST=$(quoted "$DEVHOST")"
    echo "DEVHOST_STORE=$(quoted "$DEVHOST_STORE")"
  } | put_file "$run/router-init.env"
  # With the generation of the save being applied: its commit lands about a second after
  # the host started this script.
  settings=$("$DEVHOST" get --store "$DEVHOST_STORE" \
    ${DEVHOST_STORE_GENERATION:+--generation "$DEVHOST_STORE_GENERATION"} \
    MIB_IPV6_WAN_ENABLE MIB_OPERATION_MODE MIB_IPV6_LINK_TYPE MIB_IPV6_ORIGIN_TYPE \
    MIB_IPV6_DNS_AUTO MIB_IPV6_DHCP_MODE MIB_IPV6_DHCP_PD_ENABLE \
    MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE MIB_IPV6_STATIC_ADDR MIB_IPV6_STATIC_GW \
    MIB_IPV6_STATIC_DNS1 MIB_IPV6_STATIC_DNS2 MIB_IPV6_STATIC_MTU MIB_IPV6_LAN_ADDR \
    MIB_IPV6_RADVD_CFG MIB_IPV6_DHCP6S_CFG MIB_IPV6_TUNNEL6_CFG MIB_PPPOE_USER MIB_PPPOE_PASS \
    MIB_PPPOE_MTU MIB_PPPOE_CONNECTION_TYPE MIB_PPPOE_IDLE_TIME MIB_IPV6_PREFIX_TYPE 2>&1) || {
    log "cannot read the settings: $settings"
    return 1
  }
  eval "$settings"
  # The WAN interface as the module's readouts name it.
  if [ "$MIB_OPERATION_MODE" = 2 ]; then
    wan=wlan1-vxd
  elif [ "$MIB_IPV6_LINK_TYPE" != 0 ]; then
    wan=ppp0
  else
    wan=eth1
  fi
  lan=br0
  # Who the DNS servers come from, for the DHCPv6 client's script.
  if static_dns; then echo owner; else echo isp; fi | put_file "$run/router-dns-source"
}

# put_addr ADDR/LEN DEV [OPTION...]: the address on DEV, kept when it is there already
# (busybox's ip has no "addr replace").
put_addr() {
  a=$1
  d=$2
  shift 2
  ip -6 addr replace "$a" dev "$d" "$@" 2>/dev/null && return 0
  why=$(ip -6 addr add "$a" dev "$d" "$@" 2>&1) && return 0
  case $why in *exists* | *"already assigned"*) return 0 ;; esac
  echo "$why" >&2
  return 1
}

# have NAME: NAME is a program of this router.
have() { command -v "$1" >/dev/null 2>&1; }

sysctl_set() {
  if ! echo "$2" >"$R/proc/sys/net/ipv6/conf/$1" 2>/dev/null; then
    log "cannot set net.ipv6.conf.$1 to $2"
  fi
}

# The DNS servers the router uses, as words: the stored ones with fixed settings or DNS set
# by hand, else those the DHCPv6 client learnt (its script writes the resolver file).
dns_servers() {
  if static_dns; then
    stored_dns
  else
    sed -n 's/^nameserver[ 	][ 	]*\([0-9A-Fa-f:.]*\).*/\1/p' "$R/var/dnsmasq_resolv.conf" 2>/dev/null
  fi
}

start_dns() {
  if ! static_dns; then
    if [ "$MIB_IPV6_WAN_ENABLE" = 0 ]; then
      report dns off "IPv6 on the WAN is off: no DNS servers are learnt"
    elif [ -s "$R/var/dnsmasq_resolv.conf" ]; then
      report dns started "the ISP's servers: $(echo $(dns_servers))"
    else
      report dns started "the ISP's servers, once the DHCPv6 client learns them"
    fi
    return
  fi
  # shellcheck disable=SC2046 # the servers are words
  text=$(render_resolver $(stored_dns))
  if [ -z "$text" ]; then
    # Servers learnt before must not outlive settings that name none.
    rm -f "$R/var/dnsmasq_resolv.conf"
    log "no DNS server in the settings: /var/dnsmasq_resolv.conf removed"
    report dns refused "DNS is set by hand but no server is stored"
    return
  fi
  if printf '%s\n' "$text" | cmp -s - "$R/var/dnsmasq_resolv.conf"; then
    report dns kept "the servers set by hand: $(echo $(stored_dns))"
    return
  fi
  printf '%s\n' "$text" | put_file "$R/var/dnsmasq_resolv.conf"
  log "DNS servers from the settings: $(echo $(stored_dns))"
  report dns started "the servers set by hand: $(echo $(stored_dns))"
}

# DUID-LL of the WAN's hardware address, the identifier getIPv6Cfg reports as DhcpDuid, so
# that an ISP's server can be told which router it delegates to. dhcp6c keeps its DUID in
# this file (a 16-bit length in host order, then the DUID) and makes a time-based one
# without it.
write_duid() {
  duid=$R/var/lib/dhcpv6/dhcp6c_duid
  [ -s "$duid" ] && return
  mac=$(cat "$R/sys/class/net/$(wan_ether)/address" 2>/dev/null)
  case $mac in ??:??:??:??:??:??) ;; *) return ;; esac
  if [ "$(printf '\001\000' | od -An -tu2 | tr -d ' ')" = 1 ]; then
    len='\012\000'
  else
    len='\000\012'
  fi
  bytes=
  for h in 00 03 00 01 $(echo "$mac" | tr ':' ' '); do
    bytes="$bytes\\$(printf '%03o' "0x$h")"
  done
  # shellcheck disable=SC2059 # the octal escapes are the point
  printf "$len$bytes" >"$duid"
  log "DHCPv6 client identifier 00:03:00:01:$mac (DUID-LL of $wan)"
}

# The fixed address and route of the last run, taken off when the settings change.
static_state=$run/router-wan-static
drop_static() {
  [ -r "$static_state" ] || return 0
  read -r old_dev old_addr old_gw <"$static_state"
  if [ "$old_dev $old_addr $old_gw" != "${1:-}" ]; then
    [ -n "$old_gw" ] && [ "$old_gw" != - ] && ip -6 route del default via "$old_gw" dev "$old_dev" 2>/dev/null &&
      log "removed the fixed default route via $old_gw on $old_dev"
    [ -n "$old_addr" ] && [ "$old_addr" != - ] && ip -6 addr del "$old_addr" dev "$old_dev" 2>/dev/null &&
      log "removed the fixed address $old_addr from $old_dev"
  fi
  rm -f "$static_state"
}

# Addresses and routes the WAN learnt (SLAAC, DHCPv6: those with a lifetime), taken off when
# fixed settings own it.
drop_learnt() {
  for a in $(ip -6 addr show dev "$1" scope global 2>/dev/null | awk '
      $1 == "inet6" { a = $2; next }
      a != "" && /valid_lft/ { if ($2 != "forever") print a; a = "" }'); do
    ip -6 addr del "$a" dev "$1" 2>/dev/null && log "removed the learnt address $a from $1"
  done
  ip -6 route flush dev "$1" proto ra 2>/dev/null
  ip -6 route show default dev "$1" 2>/dev/null | grep -q 'proto ra' &&
    ip -6 route del default dev "$1" proto ra 2>/dev/null
  return 0
}

start_wan() {
  conf=$R/var/dhcp6c.conf
  if [ "$MIB_IPV6_WAN_ENABLE" = 0 ]; then
    stop dhcp6c "$run/dhcp6c.pid" "on the WAN"
    drop_static
    log "IPv6 on the WAN is off"
    report wan off "IPv6 on the WAN is off"
    return
  fi
  if [ ! -d "$R/sys/class/net/$wan" ]; then
    stop dhcp6c "$run/dhcp6c.pid" "on the WAN"
    log "the WAN interface $wan does not exist: nothing started on it"
    report wan failed "the WAN interface $wan does not exist on this router"
    return
  fi
  # A router forwards; it then learns the ISP's adverts only with accept_ra 2.
  sysctl_set all/forwarding 1
  mtu_note=
  if [ "$wan" = eth1 ]; then
    mtu=$MIB_IPV6_STATIC_MTU
    link_mtu=$(cat "$R/sys/class/net/$wan/mtu" 2>/dev/null || echo 1500)
    if [ "$mtu" -ge 1280 ] 2>/dev/null && [ "$mtu" -le "$link_mtu" ]; then
      sysctl_set "$wan/mtu" "$mtu" && log "IPv6 MTU $mtu on $wan"
    else
      log "refused the WAN MTU $mtu: IPv6 needs 1280 to the link's $link_mtu"
      mtu_note="the MTU $mtu is not from 1280 to the WAN link's $link_mtu"
    fi
  fi

  if [ "$MIB_IPV6_ORIGIN_TYPE" = 1 ]; then
    start_fixed
  else
    start_dhcp6c
  fi
  [ -n "$mtu_note" ] && report wan-mtu refused "$mtu_note; the link keeps its MTU"
  return 0
}

start_fixed() {
  stop dhcp6c "$run/dhcp6c.pid" "on the WAN"
  # Fixed settings own the WAN: nothing is taken from the ISP's adverts, and what they or
  # DHCPv6 gave before goes.
  sysctl_set "$wan/accept_ra" 0
  sysctl_set "$wan/autoconf" 0
  drop_learnt "$wan"
  addr=$MIB_IPV6_STATIC_ADDR
  case $addr in */*) ;; *) [ -n "$addr" ] && addr=$addr/64 ;; esac
  gw=$MIB_IPV6_STATIC_GW
  why=
  if [ -z "$addr" ]; then
    why="no fixed WAN address is stored"
  elif ! prefix_text "$addr"; then
    why="the fixed WAN address \"$MIB_IPV6_STATIC_ADDR\" is not ADDRESS/LENGTH"
  elif ! wan_length_ok "${addr##*/}"; then
    why="the fixed WAN address's length /${addr##*/} is not from /16 to /128: a route that wide would take traffic for the internet off the default route"
  fi
  [ -n "$why" ] && addr=-
  if [ -n "$gw" ] && ! addr_text "$gw"; then
    why="${why:+$why; }the fixed gateway \"$gw\" is not an IPv6 address"
    gw=-
  fi
  [ -z "$gw" ] && gw=-
  drop_static "$wan $addr $gw"
  done_what=
  if [ "$addr" != - ]; then
    if put_addr "$addr" "$wan" 2>/dev/null; then
      log "fixed address $addr on $wan"
      done_what="$addr on $wan"
    else
      why="${why:+$why; }the kernel refused the fixed address $addr on $wan"
    fi
  fi
  if [ "$gw" != - ]; then
    if ip -6 route replace default via "$gw" dev "$wan" 2>/dev/null; then
      log "fixed default route via $gw on $wan"
      done_what="${done_what:+$done_what, }the default route via $gw"
    else
      why="${why:+$why; }the kernel refused the default route via $gw on $wan"
    fi
  fi
  echo "$wan $addr $gw" | put_file "$static_state"
  if [ -n "$why" ]; then
    log "fixed WAN settings: $why"
    report wan refused "$why${done_what:+; set: $done_what}"
  else
    report wan started "fixed settings: ${done_what:-nothing to set}"
  fi
}

start_dhcp6c() {
  drop_static
  sysctl_set "$wan/accept_ra" 2
  sysctl_set "$wan/autoconf" 1
  if ! have dhcp6c; then
    log "no dhcp6c on this router: the DHCPv6 client not started"
    report wan failed "no DHCPv6 client (dhcp6c) on this router"
    return
  fi
  write_duid
  ifid=
  if lan_follows_delegation; then
    # shellcheck disable=SC2046 # the four groups are words
    ifid=$(dec64 $(echo "${MIB_IPV6_LAN_ADDR_addr:-}" | cut -d: -f5-8 | tr ':' ' ') 2>/dev/null)
    [ "$ifid" = 0 ] && ifid=
  fi
  # The length of the last delegation seen (a /56 before any): dhcp6c reads the sla-len
  # from its file before the reply, and the LAN part asks for this run again when the ISP
  # delegates another length (pd_refit).
  pdlen=$(pd_length <"$R/var/log/dhcp6c.log" 2>/dev/null) || pdlen=
  [ -n "$pdlen" ] || pdlen=56
  echo "$pdlen" | put_file "$run/router-pd-length"
  render_dhcp6c_conf "$wan" "$lan" "$here/dhcp6c-script.sh" "$ifid" "$pdlen" >"$conf.$$"
  mode=stateful
  [ "$MIB_IPV6_DHCP_MODE" = 0 ] && mode=stateless
  what="on $wan ($mode, prefix delegation $(on_off "$MIB_IPV6_DHCP_PD_ENABLE"), rapid commit $(on_off "$MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE"))"
  # An unchanged client keeps its lease: a restart would release the address and the
  # delegated prefix and ask again.
  if running dhcp6c "$run/dhcp6c.pid" && cmp -s "$conf.$$" "$conf"; then
    rm -f "$conf.$$"
    log "dhcp6c on $wan runs with these settings already (pid $pid)"
    report wan kept "the DHCPv6 client runs $what (pid $pid)$(restarts dhcp6c)"
    return
  fi
  stop dhcp6c "$run/dhcp6c.pid" "on the WAN"
  mv -f "$conf.$$" "$conf"
  if start dhcp6c "$run/dhcp6c.pid" "$what" dhcp6c -f -D -c "$conf" -p "$run/dhcp6c.pid" "$wan"; then
    report wan started "the DHCPv6 client $what (pid $pid)"
  else
    report wan failed "the DHCPv6 client did not start${last:+: $last}"
  fi
}

# The WAN's DHCPv6 client asks for a prefix: IPv6 on the WAN, DHCPv6 (not fixed settings),
# delegation on.
asks_for_prefix() {
  [ "$MIB_IPV6_WAN_ENABLE" != 0 ] && [ "$MIB_IPV6_ORIGIN_TYPE" != 1 ] &&
    [ "$MIB_IPV6_DHCP_PD_ENABLE" != 0 ]
}

# The prefix type delegated (MIB_IPV6_PREFIX_TYPE 1; 0, the factory default, and any other
# value: the stored prefix) with the DHCPv6 client asking for a prefix.
lan_follows_delegation() {
  [ "${MIB_IPV6_PREFIX_TYPE:-0}" = 1 ] && asks_for_prefix
}

# A delegation of another length than the running dhcp6c's file is for (its sla-len) puts
# nothing, or a prefix that is not a /64, on the LAN: a WAN run writes the fitting file and
# starts dhcp6c again, once. This run may be the client's script, which dhcp6c waits for, and
# holds the lock the WAN run takes: the WAN run starts as this run ends (pd_refit_start), its
# lock let go, and not as a child of it. The length seen stays in dhcp6c's log, so a steady
# lease keeps its client.
refit=
pd_refit() {
  asks_for_prefix && running dhcp6c "$run/dhcp6c.pid" || return 0
  seen=$(pd_length <"$R/var/log/dhcp6c.log" 2>/dev/null) || seen=
  for_len=$(cat "$run/router-pd-length" 2>/dev/null) || for_len=
  [ -n "$seen" ] && [ "$seen" != "$for_len" ] || return 0
  log "the ISP delegated a /$seen, dhcp6c runs for a /$for_len: a WAN run writes its file for the /$seen and starts it again"
  refit=1
}

pd_refit_start() {
  [ -n "$refit" ] || return 0
  exec 9>&-
  (sh "$here/init.sh" wan >/dev/null 2>&1 </dev/null &)
}

# The home network's prefix for this run: lan_kind "fixed" (the stored address), "awaiting"
# (the prefix type is delegated but no delegated prefix is held: the stored address stands
# in) or "delegated": the first /64 of the prefix the DHCPv6 client holds, with the stored
# address's interface identifier; dhcp6c puts that address on br0 itself (ifid). Sets
# lan_addr (ADDR/64 in the short form), lan_note, lan_delegated (for render_radvd_conf),
# lan_move ("OLD64 NEW64" for move_dhcp6s_conf) and lease_left (valid seconds left).
lan_plan() {
  lan_kind=fixed
  lan_delegated=
  lan_move=
  lan_note=
  lease_left=
  full=$(expand6 "${MIB_IPV6_LAN_ADDR_addr:-}" 2>/dev/null) || full=
  lan_addr=
  [ -n "$full" ] && lan_addr=$(compress6 "$full")/$MIB_IPV6_LAN_ADDR_prefixLen
  [ "${MIB_IPV6_PREFIX_TYPE:-0}" = 1 ] || return 0
  if ! lan_follows_delegation; then
    lan_note="the prefix type is delegated, but the DHCPv6 client asks for no prefix: the stored prefix serves"
    return 0
  fi
  [ -n "$full" ] || return 0
  lan_kind=awaiting
  lease=$(pd_log_lines "$R/var/log/dhcp6c.log" | pd_lease "$(LC_ALL=C date '+%b/%d/%Y %H:%M:%S')")
  if [ -z "$lease" ]; then
    lan_note="no prefix is delegated to the router now: the stored prefix serves until one is"
    return 0
  fi
  pd=${lease%% *}
  case ${pd##*/} in '' | *[!0-9]*) return 0 ;; esac
  if [ "${pd##*/}" -gt 64 ]; then
    lan_note="the delegated prefix $pd is too long for a /64 of it on the home network: the stored prefix serves"
    return 0
  fi
  if [ "${pd##*/}" -lt 48 ]; then
    lan_note="the delegated prefix $pd is shorter than a /48, the widest the home network takes its /64 of: the stored prefix serves"
    return 0
  fi
  new64=$(expand6 "${pd%/*}" | cut -d: -f1-4)
  old64=$(printf '%s' "$full" | cut -d: -f1-4)
  addr=$(compress6 "$new64:${full#"$old64":}")
  if ! ip -6 addr show dev "$lan" 2>/dev/null | grep -q " $addr/64 "; then
    lan_note="the DHCPv6 client holds $pd, but $addr is not on $lan (yet): the stored prefix serves"
    return 0
  fi
  lan_kind=delegated
  lan_addr=$addr/64
  left=${lease#* }
  lease_left=${left#* }
  lan_delegated="$(compress6 "$new64:0:0:0:0")/64 $left"
  lan_move="$old64 $new64"
  lan_note="in $pd, the prefix delegated to the router (preferred ${left%% *} s, valid $lease_left s left)"
}

# The run that follows the delegation's end: dhcp6c runs its script on a reply, not when a
# prefix runs out; "init.sh lan-timer SECONDS" waits that long and runs "init.sh lan".
lan_timer() {
  tpid=$(cat "$run/router-lan-timer.pid" 2>/dev/null) || tpid=
  case $tpid in '' | *[!0-9]*) ;; *)
    alive "$tpid" && tr '\0' ' ' <"/proc/$tpid/cmdline" 2>/dev/null | grep -q " lan-timer " &&
      kill "$tpid" 2>/dev/null
    ;;
  esac
  rm -f "$run/router-lan-timer.pid"
  [ "$lan_kind" = delegated ] && [ -n "$lease_left" ] && [ "$lease_left" -lt 4294967295 ] || return 0
  sh "$here/init.sh" lan-timer $((lease_left + 2)) >/dev/null 2>&1 </dev/null 9>&- &
  echo $! >"$run/router-lan-timer.pid"
}

start_lan() {
  a=$MIB_IPV6_LAN_ADDR_addr
  len=$MIB_IPV6_LAN_ADDR_prefixLen
  case $a in '' | 0000:0000:0000:0000:0000:0000:0000:0000)
    report lan off "no LAN address is stored"
    return
    ;;
  esac
  if ! lan_length_ok "$len"; then
    report lan refused "the LAN address's length /$len is not /64, the one length LAN hosts form addresses in; it is not put on $lan"
    return
  fi
  # The address the last run gave the home network goes when it is no longer the one.
  before=$(cat "$run/router-lan-addr" 2>/dev/null) || before=
  if [ -n "$before" ] && [ "$before" != "$lan_addr" ]; then
    ip -6 addr del "$before" dev "$lan" 2>/dev/null && log "removed the LAN address $before from $lan"
  fi
  if [ "$lan_kind" = delegated ]; then
    stored=$(compress6 "$(expand6 "$a")")/$len
    if [ "$stored" != "$lan_addr" ] && ip -6 addr del "$stored" dev "$lan" 2>/dev/null; then
      log "removed the stored LAN address $stored from $lan: the home network follows the delegated prefix"
    fi
    echo "$lan_addr" | put_file "$run/router-lan-addr"
    log "LAN address $lan_addr on $lan, $lan_note"
    report lan started "$lan_addr on $lan, $lan_note"
    return
  fi
  # dhcp6s serves a pool only from an interface that holds an address in its prefix.
  if why=$(put_addr "$a/$len" "$lan" 2>&1); then
    echo "$lan_addr" | put_file "$run/router-lan-addr"
    log "LAN address $a/$len on $lan${lan_note:+; $lan_note}"
    report lan started "$a/$len on $lan${lan_note:+; $lan_note}"
  else
    log "the kernel refused the LAN address $a/$len on $lan: $why"
    report lan failed "the kernel refused the LAN address $a/$len on $lan: $why"
  fi
}

# The prefixes advertised before and not now: deprecated until their valid lifetime (at
# most two hours, the least a host takes from an advert, RFC 4862 5.5.3 e) is over.
# $run/router-radvd-prefixes holds "PREFIX VALID [END]" of the last file (END, in seconds
# since the epoch, when radvd counts that prefix's lifetimes down from the file's writing: a
# delegated prefix), router-radvd-deprecated "PREFIX EXPIRY". Prints "PREFIX LEFT" of those
# still to send.
deprecations() {
  now=$(date +%s)
  new=$(advertised_prefixes "$lan_delegated" | cut -d' ' -f1)
  {
    [ -r "$run/router-radvd-deprecated" ] && cat "$run/router-radvd-deprecated"
    [ -r "$run/router-radvd-prefixes" ] && while read -r p v e; do
      case " $(echo $new) " in *" $p "*) continue ;; esac
      [ "$v" -gt 7200 ] 2>/dev/null && v=7200
      end=$((now + v))
      # One radvd counted down ends when its count does, however long ago it was written.
      [ -n "$e" ] && [ "$e" -lt "$end" ] 2>/dev/null && end=$e
      echo "$p $end"
    done <"$run/router-radvd-prefixes"
  } | awk -v now="$now" -v new=" $(echo $new) " '
      index(new, " " $1 " ") == 0 && $2 > now && !seen[$1]++ { print $1, $2 }' >"$run/router-radvd-deprecated.$$"
  mv -f "$run/router-radvd-deprecated.$$" "$run/router-radvd-deprecated"
  while read -r p e; do echo "$p $((e - now))"; done <"$run/router-radvd-deprecated"
}

keep_prefixes() {
  now=$(date +%s)
  advertised_prefixes "$lan_delegated" | while read -r p v d; do
    if [ -n "$d" ]; then echo "$p $v $((now + v))"; else echo "$p $v"; fi
  done | put_file "$run/router-radvd-prefixes"
}

start_radvd() {
  conf=$R/var/radvd.conf
  svc=router-advertisements
  if [ "$MIB_IPV6_RADVD_CFG_enabled" = 0 ]; then
    stop radvd "$run/radvd.pid" "on the LAN"
    log "router advertisements are off"
    report $svc off "router advertisements are off"
    return
  fi
  if ! have radvd; then
    report $svc failed "no radvd on this router"
    return
  fi
  before=
  running radvd "$run/radvd.pid" && before="; the adverts before go on (radvd pid $pid)"
  ifname=$MIB_IPV6_RADVD_CFG_interfaceName
  if if_name "$ifname" && [ ! -d "$R/sys/class/net/$ifname" ]; then
    log "refused the router advertisement settings: the interface $ifname does not exist"
    report $svc refused "the interface $ifname does not exist on this router$before"
    return
  fi
  link_mtu=$(cat "$R/sys/class/net/$ifname/mtu" 2>/dev/null || echo 65535)
  gone=$(deprecations)
  if ! render_radvd_conf "$link_mtu" "$(echo $(dns_servers))" "$gone" "$lan_delegated" >"$conf.$$" 2>"$conf.why.$$"; then
    why=$(cat "$conf.why.$$")
    rm -f "$conf.$$" "$conf.why.$$"
    log "refused the router advertisement settings: $why${before:+; radvd goes on with the ones before}"
    report $svc refused "$why$before"
    return
  fi
  rm -f "$conf.why.$$"
  if running radvd "$run/radvd.pid" && cmp -s "$conf.$$" "$conf"; then
    rm -f "$conf.$$"
    log "radvd runs with these settings already (pid $pid)"
    report $svc kept "radvd runs on $ifname with these settings (pid $pid)$(restarts radvd)"
    return
  fi
  # radvd judges its own file; a file it refuses never replaces the one it runs on.
  if ! why=$(radvd -c -C "$conf.$$" 2>&1); then
    log "radvd refused the router advertisement settings; it keeps its old settings:"
    log_quoted "$why"
    mv -f "$conf.$$" "$conf.refused"
    report $svc refused "radvd refused them: $(printf '%s\n' "$why" | grep -iv '^\(version\|config file\)' | tail -n 1)$before"
    return
  fi
  if running radvd "$run/radvd.pid"; then
    # Only its file changed: radvd reads it again on SIGHUP and the LAN's hosts keep it as
    # their router, where a restart would tell them it is leaving (router lifetime 0).
    cp -f "$conf" "$conf.old" 2>/dev/null
    mv -f "$conf.$$" "$conf"
    kill -HUP "$pid"
    old=$pid
    sleep 0.5
    if running radvd "$run/radvd.pid" && [ "$pid" = "$old" ]; then
      log "radvd (pid $pid) reloaded its settings on $ifname"
      keep_prefixes
      report $svc started "radvd (pid $pid) reloaded its settings on $ifname$(restarts radvd)"
      return
    fi
    log "radvd ended on its new settings"
  else
    rm -f "$conf.old"
    [ -s "$conf" ] && cp -f "$conf" "$conf.old"
    stop radvd "$run/radvd.pid" "on the LAN"
    mv -f "$conf.$$" "$conf"
  fi
  if start radvd "$run/radvd.pid" "on $ifname" radvd -n -m stderr -C "$conf" -p "$run/radvd.pid"; then
    keep_prefixes
    report $svc started "radvd on $ifname (pid $pid)"
    return
  fi
  # Refused once running: the adverts go on with the settings before.
  mv -f "$conf" "$conf.refused"
  if [ -s "$conf.old" ] && [ -n "$before" ]; then
    mv -f "$conf.old" "$conf"
    log "radvd refused the router advertisement settings; it runs again on the ones before"
    if start radvd "$run/radvd.pid" "on the settings before" radvd -n -m stderr -C "$conf" -p "$run/radvd.pid"; then
      report $svc refused "radvd ended on them${last:+: $last}; it runs again on the settings before (pid $pid)"
      return
    fi
  fi
  report $svc failed "radvd did not start${last:+: $last}"
}

# dhcp6s reads its file once it has parsed it and before it binds its port: a start on a
# spare pid file shows a refusal at once, and is ended as soon as the file has passed.
dhcp6s_check() {
  out=$R/var/log/dhcp6s-check.$$
  dhcp6s -f -D -c "$1" -P "$run/dhcp6s-check.$$.pid" "$2" >"$out" 2>&1 </dev/null 9>&- &
  check=$!
  tries=15
  while [ "$tries" -gt 0 ] && alive "$check" &&
    ! grep -q 'failed to parse\|lease_init\|server6_init' "$out"; do
    sleep 0.2
    tries=$((tries - 1))
  done
  # dhcp6s looks for a signal only between two waits for packets: a SIGTERM that comes as it
  # enters its loop leaves it waiting (seen under emulation), and this run with it.
  kill "$check" 2>/dev/null
  wait_gone "$check" 10 || kill -KILL "$check" 2>/dev/null
  wait "$check" 2>/dev/null
  why=
  if grep -q 'failed to parse configuration file' "$out"; then
    # The lines of the parser before its verdict, without dhcp6s's time stamps.
    why=$(sed -n '/failed to parse configuration file/q; /called$/d; /cfdebug_print/d; s/^[A-Z][a-z][a-z]\/[0-9/]*[ :0-9]*: //p' "$out" |
      head -n 2 | sed 's/$/;/' | tr '\n' ' ' | sed 's/; *$//')
    [ -n "$why" ] || why="its file does not parse"
  fi
  rm -f "$out" "$run/dhcp6s-check.$$.pid"
  [ -z "$why" ]
}

start_dhcp6s() {
  svc=dhcpv6-server
  if [ "$MIB_IPV6_DHCP6S_CFG_enabled" = 0 ]; then
    stop dhcp6s "$run/dhcp6s.pid" "on the LAN"
    log "the DHCPv6 server is off"
    report $svc off "the DHCPv6 server is off"
    return
  fi
  if ! have dhcp6s; then
    report $svc failed "no DHCPv6 server (dhcp6s) on this router"
    return
  fi
  before=
  running dhcp6s "$run/dhcp6s.pid" && before="; the server before goes on (dhcp6s pid $pid)"
  ifname=$MIB_IPV6_DHCP6S_CFG_interfaceName
  if ! if_name "$ifname"; then
    report $svc refused "the interface name \"$ifname\" is not one$before"
    return
  fi
  if [ ! -d "$R/sys/class/net/$ifname" ]; then
    log "refused the DHCPv6 server settings: the interface $ifname does not exist"
    report $svc refused "the interface $ifname does not exist on this router$before"
    return
  fi
  # /var is fresh after a boot: the file is made again from the stored record, as the
  # server's save writes it.
  if [ ! -s "$R/var/dhcp6s.conf" ]; then
    if ! render_dhcp6s_conf >"$R/var/dhcp6s.conf.$$" 2>"$R/var/dhcp6s.why.$$"; then
      report $svc refused "$(cat "$R/var/dhcp6s.why.$$")$before"
      rm -f "$R/var/dhcp6s.conf.$$" "$R/var/dhcp6s.why.$$"
      return
    fi
    rm -f "$R/var/dhcp6s.why.$$"
    mv -f "$R/var/dhcp6s.conf.$$" "$R/var/dhcp6s.conf"
    log "/var/dhcp6s.conf made again from the stored DHCPv6 server settings"
  fi
  # The server runs on a copy that passed its check: a file written later (and refused)
  # is never the one it starts again on. With the home network in a delegated prefix, the
  # pool and the DNS servers of the stored prefix move into it in the copy; the module's
  # file stays as it wrote it.
  conf=$run/dhcp6s.conf
  moved=
  if [ -n "$lan_move" ]; then
    # shellcheck disable=SC2086 # the two prefixes are words
    move_dhcp6s_conf $lan_move <"$R/var/dhcp6s.conf" >"$conf.$$"
    moved=", its pool and DNS server moved into $(compress6 "${lan_move#* }:0:0:0:0")/64"
  else
    cp -f "$R/var/dhcp6s.conf" "$conf.$$"
  fi
  if running dhcp6s "$run/dhcp6s.pid" && cmp -s "$conf.$$" "$conf" &&
    [ "$(cat "$run/dhcp6s.ifname" 2>/dev/null)" = "$ifname" ]; then
    rm -f "$conf.$$"
    report $svc kept "dhcp6s runs on $ifname with these settings$moved (pid $pid)$(restarts dhcp6s)"
    return
  fi
  if ! dhcp6s_check "$conf.$$" "$ifname"; then
    rm -f "$conf.$$"
    log "dhcp6s refused the server settings: $why"
    report $svc refused "dhcp6s refused them: $why$before"
    return
  fi
  # The new server binds the same port: the old one goes first.
  stop dhcp6s "$run/dhcp6s.pid" "on the LAN"
  mv -f "$conf.$$" "$conf"
  echo "$ifname" | put_file "$run/dhcp6s.ifname"
  if start dhcp6s "$run/dhcp6s.pid" "on $ifname" dhcp6s -f -D -c "$conf" -P "$run/dhcp6s.pid" "$ifname"; then
    report $svc started "dhcp6s on $ifname$moved (pid $pid)"
  else
    report $svc failed "dhcp6s did not start${last:+: $last}"
  fi
}

start_tunnel() {
  start_tunnel6
}

case ${1:-} in
  supervise)
    shift
    supervise "$@"
    ;;
  lan-timer)
    # Ended by the next run's lan_timer when that run sets a new end.
    trap 'kill "$s" 2>/dev/null; exit 0' TERM
    sleep "$2" &
    s=$!
    wait "$s"
    exec sh "$here/init.sh" lan >/dev/null 2>&1 </dev/null
    ;;
  all | radvd | lan | wan)
    # One run at a time: the host's run after a save, the DHCPv6 client's script and a boot
    # would otherwise share pid files and stop each other's daemons.
    exec 9>>"$run/router-init.lock"
    if have flock; then
      flock 9
    else
      log "no flock on this router: this run is not kept apart from another"
    fi
    read_settings || exit 1
    if [ "$1" = all ]; then
      start_ppp
      # The WAN first: the home network's prefix may be the one its DHCPv6 client holds.
      start_wan
      ppp_note_link
      lan_plan
      start_lan
      start_dns
      start_radvd
      start_dhcp6s
      start_tunnel
      lan_timer
    elif [ "$1" = lan ]; then
      pd_refit
      lan_plan
      start_lan
      start_radvd
      start_dhcp6s
      lan_timer
      pd_refit_start
    elif [ "$1" = wan ]; then
      # pppd's IPv6-up hook (router/ppp-ipv6-up): a new ppp0 gets its own DHCPv6 client.
      ppp_new_link && stop dhcp6c "$run/dhcp6c.pid" "on the ppp0 before"
      start_wan
      ppp_note_link
      start_dns
    else
      lan_plan
      start_radvd
    fi
    [ -z "$not_as_asked" ] || exit 2
    ;;
  *) exit 0 ;;
esac
exit 0
