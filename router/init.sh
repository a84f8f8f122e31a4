#!/bin/sh
# The router's init script, the stand-in for the firmware's own: the development host runs it
# as "init.sh all" after a save, on the namespace router of the live suite, in the booted MIPS
# guest and in run.sh --lab. It reads every setting from the store with the host's read
# command (DEVHOST get) and (re)starts the router's IPv6 services from them:
#   the WAN     dhcp6c on the WAN interface, or the fixed address, route and DNS servers
#   the LAN     the stored LAN address on br0, radvd from the router advertisement record,
#               dhcp6s on the /var/dhcp6s.conf the module wrote
# Daemons are stopped and started by their pid files, never by name; every start, stop and
# refusal is a line on standard output (the host's log) and in /var/log/router-init.log.
# Choices the settings do not make are in host/README.md ("The router's init script").
#
# "init.sh radvd" redoes the router advertisements alone: the DHCPv6 client's script runs it
# when the DNS servers it learnt change, since the adverts carry them.
set -u

here=$(cd "$(dirname "$0")" && pwd)
run=/var/run
log_file=/var/log/router-init.log
mkdir -p "$run" /var/log /var/lib/dhcpv6

log() {
  echo "init: $*"
  echo "$(date '+%Y-%m-%d %H:%M:%S') $*" >>"$log_file"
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

# stop NAME PIDFILE WHAT: TERM, then up to 5 s for it to let go of its sockets, then KILL.
stop() {
  if running "$1" "$2"; then
    kill "$pid" 2>/dev/null
    tries=25
    while [ "$tries" -gt 0 ] && alive "$pid"; do
      sleep 0.2
      tries=$((tries - 1))
    done
    if alive "$pid"; then
      kill -KILL "$pid" 2>/dev/null
      log "stopped $1 $3 (pid $pid) with SIGKILL: it did not end within 5 s of SIGTERM"
    else
      log "stopped $1 $3 (pid $pid)"
    fi
  fi
  rm -f "$2"
}

# start NAME PIDFILE WHAT COMMAND...: in the foreground of its own, so that its log goes to
# /var/log/NAME.log rather than to a syslog the router may not run; it writes PIDFILE itself.
start() {
  name=$1
  pidfile=$2
  what=$3
  shift 3
  "$@" >>"/var/log/$name.log" 2>&1 </dev/null &
  started=$!
  tries=25
  while [ "$tries" -gt 0 ] && alive "$started" && ! running "$name" "$pidfile"; do
    sleep 0.2
    tries=$((tries - 1))
  done
  if running "$name" "$pidfile"; then
    log "started $name $what (pid $pid): $*"
    return 0
  fi
  log "$name $what did not start; the last lines of /var/log/$name.log:"
  tail -n 5 "/var/log/$name.log" 2>/dev/null | sed 's/^/init:   /'
  return 1
}

# Shell text of one value, for the environment file below.
quoted() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }

# An address, with or without a prefix length, in a form safe to put in a daemon's file.
addr_text() {
  case $1 in '' | *[!0-9A-Fa-f:.]*) return 1 ;; *:*) return 0 ;; *) return 1 ;; esac
}
prefix_text() {
  len=${1##*/}
  case $1 in */*) ;; *) return 1 ;; esac
  case $len in '' | *[!0-9]*) return 1 ;; esac
  [ "$len" -le 128 ] && addr_text "${1%/*}"
}
if_name() {
  case $1 in '' | *[!A-Za-z0-9._-]*) return 1 ;; esac
  [ "${#1}" -le 15 ]
}
on_off() { if [ "$1" != 0 ]; then echo on; else echo off; fi; }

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
  } >"$run/router-init.env"
  # With the generation of the save being applied: its commit lands about a second after
  # the host started this script.
  settings=$("$DEVHOST" get --store "$DEVHOST_STORE" \
    ${DEVHOST_STORE_GENERATION:+--generation "$DEVHOST_STORE_GENERATION"} \
    MIB_IPV6_WAN_ENABLE MIB_OPERATION_MODE MIB_IPV6_LINK_TYPE MIB_IPV6_ORIGIN_TYPE \
    MIB_IPV6_DNS_AUTO MIB_IPV6_DHCP_MODE MIB_IPV6_DHCP_PD_ENABLE \
    MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE MIB_IPV6_STATIC_ADDR MIB_IPV6_STATIC_GW \
    MIB_IPV6_STATIC_DNS1 MIB_IPV6_STATIC_DNS2 MIB_IPV6_STATIC_MTU MIB_IPV6_LAN_ADDR \
    MIB_IPV6_RADVD_CFG MIB_IPV6_DHCP6S_CFG 2>&1) || {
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
}

# put_addr ADDR/LEN DEV: the address on DEV, kept when it is there already (busybox's ip has
# no "addr replace").
put_addr() {
  ip -6 addr replace "$1" dev "$2" 2>/dev/null && return 0
  why=$(ip -6 addr add "$1" dev "$2" 2>&1) && return 0
  case $why in *exists* | *"already assigned"*) return 0 ;; esac
  echo "$why" >&2
  return 1
}

# have NAME WHAT: NAME is a program of this router; else a line saying what does not run.
have() {
  command -v "$1" >/dev/null 2>&1 && return 0
  log "no $1 on this router: $2 not started"
  return 1
}

sysctl_set() {
  if ! echo "$2" >"/proc/sys/net/ipv6/conf/$1" 2>/dev/null; then
    log "cannot set net.ipv6.conf.$1 to $2"
  fi
}

# The DNS servers the router uses: the stored ones with fixed settings or DNS set by hand,
# else those the DHCPv6 client learnt (its script writes the resolver file).
static_dns() { [ "$MIB_IPV6_ORIGIN_TYPE" = 1 ] || [ "$MIB_IPV6_DNS_AUTO" = 0 ]; }
dns_servers() {
  if static_dns; then
    for d in "$MIB_IPV6_STATIC_DNS1" "$MIB_IPV6_STATIC_DNS2"; do
      addr_text "$d" && echo "$d"
    done
  else
    sed -n 's/^nameserver[ 	][ 	]*\([0-9A-Fa-f:.]*\).*/\1/p' /var/dnsmasq_resolv.conf 2>/dev/null
  fi
}

write_resolver() {
  servers=$(dns_servers)
  if [ -z "$servers" ]; then
    # Servers learnt before must not outlive settings that name none.
    rm -f /var/dnsmasq_resolv.conf
    log "no DNS server in the settings: /var/dnsmasq_resolv.conf removed"
    return
  fi
  tmp=/var/dnsmasq_resolv.conf.$$
  for d in $servers; do echo "nameserver $d"; done >"$tmp" && mv -f "$tmp" /var/dnsmasq_resolv.conf
  log "DNS servers from the settings: $(echo $servers)"
}

# DUID-LL of the WAN's hardware address, the identifier getIPv6Cfg reports as DhcpDuid, so
# that an ISP's server can be told which router it delegates to. dhcp6c keeps its DUID in
# this file (a 16-bit length in host order, then the DUID) and makes a time-based one
# without it.
write_duid() {
  duid=/var/lib/dhcpv6/dhcp6c_duid
  [ -s "$duid" ] && return
  mac=$(cat "/sys/class/net/$wan/address" 2>/dev/null)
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

dhcp6c_conf() {
  echo "interface $wan {"
  if [ "$MIB_IPV6_DHCP_MODE" = 0 ] && [ "$MIB_IPV6_DHCP_PD_ENABLE" = 0 ]; then
    printf '\tinformation-only;\n'
  else
    [ "$MIB_IPV6_DHCP_MODE" != 0 ] && printf '\tsend ia-na 0;\n'
    [ "$MIB_IPV6_DHCP_PD_ENABLE" != 0 ] && printf '\tsend ia-pd 0;\n'
    [ "$MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE" != 0 ] && printf '\tsend rapid-commit;\n'
  fi
  [ "$MIB_IPV6_DNS_AUTO" != 0 ] && printf '\trequest domain-name-servers;\n'
  printf '\tscript "%s";\n};\n' "$here/dhcp6c-script.sh"
  [ "$MIB_IPV6_DHCP_MODE" != 0 ] && echo "id-assoc na 0 { };"
  if [ "$MIB_IPV6_DHCP_PD_ENABLE" != 0 ]; then
    printf 'id-assoc pd 0 {\n\tprefix-interface %s {\n\t\tsla-id 0;\n\t\tsla-len 8;\n\t};\n};\n' "$lan"
  fi
}

# The fixed address and route of the last run, taken off when the settings change.
static_state=$run/router-wan-static
drop_static() {
  [ -r "$static_state" ] || return
  read -r old_dev old_addr old_gw <"$static_state"
  if [ "$old_dev $old_addr $old_gw" != "${1:-}" ]; then
    [ -n "$old_gw" ] && [ "$old_gw" != - ] && ip -6 route del default via "$old_gw" dev "$old_dev" 2>/dev/null &&
      log "removed the fixed default route via $old_gw on $old_dev"
    [ -n "$old_addr" ] && [ "$old_addr" != - ] && ip -6 addr del "$old_addr" dev "$old_dev" 2>/dev/null &&
      log "removed the fixed address $old_addr from $old_dev"
  fi
  rm -f "$static_state"
}

start_wan() {
  conf=/var/dhcp6c.conf
  if [ "$MIB_IPV6_WAN_ENABLE" = 0 ]; then
    stop dhcp6c "$run/dhcp6c.pid" "on the WAN"
    drop_static
    log "IPv6 on the WAN is off"
    return
  fi
  if [ ! -d "/sys/class/net/$wan" ]; then
    stop dhcp6c "$run/dhcp6c.pid" "on the WAN"
    log "the WAN interface $wan does not exist: nothing started on it"
    return
  fi
  # A router forwards; it then learns the ISP's adverts only with accept_ra 2.
  sysctl_set all/forwarding 1
  if [ "$wan" = eth1 ]; then
    mtu=$MIB_IPV6_STATIC_MTU
    link_mtu=$(cat "/sys/class/net/$wan/mtu" 2>/dev/null || echo 1500)
    if [ "$mtu" -ge 1280 ] 2>/dev/null && [ "$mtu" -le "$link_mtu" ]; then
      sysctl_set "$wan/mtu" "$mtu" && log "IPv6 MTU $mtu on $wan"
    else
      log "refused the WAN MTU $mtu: IPv6 needs 1280 to the link's $link_mtu"
    fi
  fi

  if [ "$MIB_IPV6_ORIGIN_TYPE" = 1 ]; then
    stop dhcp6c "$run/dhcp6c.pid" "on the WAN"
    # Fixed settings: nothing is taken from the ISP's adverts.
    sysctl_set "$wan/accept_ra" 0
    addr=$MIB_IPV6_STATIC_ADDR
    case $addr in */*) ;; *) [ -n "$addr" ] && addr=$addr/64 ;; esac
    gw=$MIB_IPV6_STATIC_GW
    if [ -z "$addr" ]; then
      log "no fixed WAN address in the store"
      addr=-
    elif ! prefix_text "$addr"; then
      log "refused the fixed WAN address \"$MIB_IPV6_STATIC_ADDR\": not ADDRESS/LENGTH"
      addr=-
    fi
    addr_text "$gw" || {
      [ -n "$gw" ] && log "refused the fixed gateway \"$gw\": not an IPv6 address"
      gw=-
    }
    drop_static "$wan $addr $gw"
    if [ "$addr" != - ]; then
      if put_addr "$addr" "$wan"; then
        log "fixed address $addr on $wan"
      else
        log "the kernel refused the fixed address $addr on $wan"
      fi
    fi
    if [ "$gw" != - ]; then
      if ip -6 route replace default via "$gw" dev "$wan"; then
        log "fixed default route via $gw on $wan"
      else
        log "the kernel refused the default route via $gw on $wan"
      fi
    fi
    echo "$wan $addr $gw" >"$static_state"
    write_resolver
    return
  fi

  drop_static
  sysctl_set "$wan/accept_ra" 2
  sysctl_set "$wan/autoconf" 1
  [ "$MIB_IPV6_DNS_AUTO" = 0 ] && write_resolver
  have dhcp6c "the DHCPv6 client" || return
  write_duid
  dhcp6c_conf >"$conf.new"
  # An unchanged client keeps its lease: a restart would release the address and the
  # delegated prefix and ask again.
  if running dhcp6c "$run/dhcp6c.pid" && cmp -s "$conf.new" "$conf"; then
    rm -f "$conf.new"
    log "dhcp6c on $wan runs with these settings already (pid $pid)"
    return
  fi
  stop dhcp6c "$run/dhcp6c.pid" "on the WAN"
  mv -f "$conf.new" "$conf"
  mode=stateful
  [ "$MIB_IPV6_DHCP_MODE" = 0 ] && mode=stateless
  start dhcp6c "$run/dhcp6c.pid" \
    "on $wan ($mode, prefix delegation $(on_off "$MIB_IPV6_DHCP_PD_ENABLE"), rapid commit $(on_off "$MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE"))" \
    dhcp6c -f -D -c "$conf" -p "$run/dhcp6c.pid" "$wan"
}

lan_address() {
  a=$MIB_IPV6_LAN_ADDR_addr
  case $a in '' | 0000:0000:0000:0000:0000:0000:0000:0000) log "no LAN address in the store"; return ;; esac
  # dhcp6s serves a pool only from an interface that holds an address in its prefix.
  if put_addr "$a/$MIB_IPV6_LAN_ADDR_prefixLen" "$lan"; then
    log "LAN address $a/$MIB_IPV6_LAN_ADDR_prefixLen on $lan"
  else
    log "the kernel refused the LAN address $a/$MIB_IPV6_LAN_ADDR_prefixLen on $lan"
  fi
}

# The value of the setting named NAME.
val() { eval "printf '%s' \"\${$1}\""; }

radvd_conf() {
  r=MIB_IPV6_RADVD_CFG
  ifname=$(val ${r}_interfaceName)
  pref=$(val ${r}_AdvDefaultPreference)
  if ! if_name "$ifname"; then
    echo "the interface name \"$ifname\" is not one" >&2
    return 1
  fi
  case $pref in low | medium | high) ;; *)
    echo "the default router preference \"$pref\" is not low, medium or high" >&2
    return 1
    ;;
  esac
  # The bounds radvd checks only once it runs on the interface (RFC 4861, 6.2.1), when the
  # old radvd would already be gone; its check of the file (radvd -c) does not hold them.
  max=$(val ${r}_MaxRtrAdvInterval)
  min=$(val ${r}_MinRtrAdvInterval)
  life=$(val ${r}_AdvDefaultLifetime)
  mtu=$(val ${r}_AdvLinkMTU)
  if [ "$max" -lt 4 ] || [ "$max" -gt 1800 ]; then
    echo "MaxRtrAdvInterval $max is not from 4 to 1800 s" >&2
    return 1
  fi
  if [ "$min" -lt 3 ] || [ $((min * 4)) -gt $((max * 3)) ]; then
    echo "MinRtrAdvInterval $min is not from 3 s to 3/4 of MaxRtrAdvInterval $max" >&2
    return 1
  fi
  if [ "$life" -ne 0 ] && { [ "$life" -lt "$max" ] || [ "$life" -gt 9000 ]; }; then
    echo "AdvDefaultLifetime $life is neither 0 nor from MaxRtrAdvInterval $max to 9000 s" >&2
    return 1
  fi
  link_mtu=$(cat "/sys/class/net/$ifname/mtu" 2>/dev/null || echo 65535)
  if [ "$mtu" -ne 0 ] && { [ "$mtu" -lt 1280 ] || [ "$mtu" -gt "$link_mtu" ]; }; then
    echo "AdvLinkMTU $mtu is neither 0 nor from 1280 to $ifname's MTU $link_mtu" >&2
    return 1
  fi
  if [ "$(val ${r}_AdvReachableTime)" -gt 3600000 ]; then
    echo "AdvReachableTime $(val ${r}_AdvReachableTime) is over 3600000 ms" >&2
    return 1
  fi
  echo "interface $ifname {"
  printf '\tAdvSendAdvert on;\n'
  for f in MaxRtrAdvInterval MinRtrAdvInterval MinDelayBetweenRAs AdvLinkMTU \
    AdvReachableTime AdvRetransTimer AdvCurHopLimit AdvDefaultLifetime; do
    printf '\t%s %s;\n' "$f" "$(val ${r}_$f)"
  done
  printf '\tAdvManagedFlag %s;\n' "$(on_off "$(val ${r}_AdvManagedFlag)")"
  printf '\tAdvOtherConfigFlag %s;\n' "$(on_off "$(val ${r}_AdvOtherConfigFlag)")"
  printf '\tAdvDefaultPreference %s;\n' "$pref"
  printf '\tAdvSourceLLAddress %s;\n' "$(on_off "$(val ${r}_AdvsourceLLAddress)")"
  printf '\tUnicastOnly %s;\n' "$(on_off "$(val ${r}_UnicastOnly)")"
  for k in 0 1; do
    p=${r}_prefix_$k
    [ "$(val ${p}_enabled)" != 0 ] || continue
    prefix=$(val ${p}_Prefix)
    base=$(val ${p}_if6to4)
    if ! prefix_text "$prefix"; then
      echo "prefix entry $((k + 1)) \"$prefix\" is not ADDRESS/LENGTH" >&2
      return 1
    fi
    printf '\tprefix %s {\n' "$prefix"
    printf '\t\tAdvOnLink %s;\n' "$(on_off "$(val ${p}_AdvOnLinkFlag)")"
    printf '\t\tAdvAutonomous %s;\n' "$(on_off "$(val ${p}_AdvAutonomousFlag)")"
    printf '\t\tAdvRouterAddr %s;\n' "$(on_off "$(val ${p}_AdvRouterAddr)")"
    printf '\t\tAdvValidLifetime %s;\n' "$(val ${p}_AdvValidLifetime)"
    printf '\t\tAdvPreferredLifetime %s;\n' "$(val ${p}_AdvPreferredLifetime)"
    if [ -n "$base" ]; then
      if ! if_name "$base"; then
        echo "the 6to4 interface \"$base\" of prefix entry $((k + 1)) is not an interface name" >&2
        return 1
      fi
      printf '\t\tBase6to4Interface %s;\n' "$base"
    fi
    printf '\t};\n'
  done
  servers=$(dns_servers)
  [ -n "$servers" ] && printf '\tRDNSS %s { };\n' "$(echo $servers)"
  echo "};"
}

start_radvd() {
  conf=/var/radvd.conf
  if [ "$MIB_IPV6_RADVD_CFG_enabled" = 0 ]; then
    stop radvd "$run/radvd.pid" "on the LAN"
    log "router advertisements are off"
    return
  fi
  have radvd "router advertisements" || return
  if ! radvd_conf >"$conf.new" 2>"$conf.why"; then
    log "refused the router advertisement settings: $(cat "$conf.why"); radvd goes on with the ones before"
    rm -f "$conf.new" "$conf.why"
    return 1
  fi
  rm -f "$conf.why"
  if running radvd "$run/radvd.pid" && cmp -s "$conf.new" "$conf"; then
    rm -f "$conf.new"
    log "radvd runs with these settings already (pid $pid)"
    return
  fi
  # radvd judges its own file; a file it refuses never replaces the one it runs on.
  if ! why=$(radvd -c -C "$conf.new" 2>&1); then
    log "radvd refused the router advertisement settings; it keeps its old settings:"
    printf '%s\n' "$why" | sed 's/^/init:   /'
    printf '%s\n' "$why" >>"$log_file"
    mv -f "$conf.new" "$conf.refused"
    return 1
  fi
  had_old=
  running radvd "$run/radvd.pid" && [ -s "$conf" ] && had_old=1
  stop radvd "$run/radvd.pid" "on the LAN"
  [ -n "$had_old" ] && cp -f "$conf" "$conf.old"
  mv -f "$conf.new" "$conf"
  start radvd "$run/radvd.pid" "on $MIB_IPV6_RADVD_CFG_interfaceName" \
    radvd -n -m stderr -C "$conf" -p "$run/radvd.pid" && return 0
  # Refused once running: the adverts go on with the settings before.
  mv -f "$conf" "$conf.refused"
  if [ -n "$had_old" ]; then
    mv -f "$conf.old" "$conf"
    log "radvd refused the router advertisement settings; it runs again on the ones before"
    start radvd "$run/radvd.pid" "on the settings before" \
      radvd -n -m stderr -C "$conf" -p "$run/radvd.pid"
  fi
  return 1
}

start_dhcp6s() {
  if [ "$MIB_IPV6_DHCP6S_CFG_enabled" = 0 ]; then
    stop dhcp6s "$run/dhcp6s.pid" "on the LAN"
    log "the DHCPv6 server is off"
    return
  fi
  ifname=$MIB_IPV6_DHCP6S_CFG_interfaceName
  if ! if_name "$ifname"; then
    log "refused the DHCPv6 server interface \"$ifname\""
    return 1
  fi
  have dhcp6s "the DHCPv6 server" || return
  # The new server binds the same port: the old one goes first.
  stop dhcp6s "$run/dhcp6s.pid" "on the LAN"
  if [ ! -s /var/dhcp6s.conf ]; then
    log "no /var/dhcp6s.conf: the DHCPv6 server waits for a save of its settings"
    return
  fi
  start dhcp6s "$run/dhcp6s.pid" "on $ifname" \
    dhcp6s -f -D -c /var/dhcp6s.conf -P "$run/dhcp6s.pid" "$ifname"
}

case ${1:-} in
  all)
    read_settings || exit 1
    lan_address
    start_wan
    start_radvd
    start_dhcp6s
    ;;
  radvd)
    read_settings || exit 1
    start_radvd
    ;;
  *) exit 0 ;;
esac
exit 0
