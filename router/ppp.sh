# PPPoE on the WAN: pppd with its rp-pppoe plugin on the Ethernet under ppp0, from the stored
# PPPoE settings. Sourced by init.sh (start_ppp, after its own helpers) and by
# tests/router/ppp_render_test.py (the render_ functions alone, which only read their
# arguments and the MIB_PPPOE_... variables and write to standard output; a refusal is its
# reason on standard error and a non-zero status).
#
# The settings, as setIPv6WanCfg stores them:
#   MIB_PPPOE_CONNECTION_TYPE  0 always on, 1 on demand, 2 manual
#   MIB_PPPOE_IDLE_TIME        seconds: the wait before a redial (always on), the idle time
#                              before hanging up (on demand)
#   MIB_PPPOE_MTU              the MTU and MRU of ppp0
#   MIB_PPPOE_USER, MIB_PPPOE_PASS
# pppd's own pid files (/var/run/ppp-wan.pid of "linkname wan", /var/run/ppp0.pid) stand only
# while a session is up; the router keeps pppd by /var/run/pppd-wan.pid, which the shell that
# becomes pppd writes. "ipparam router-wan" tells the IPv6-up hook (router/ppp-ipv6-up) that
# the link is the router's WAN.

ppp_pidfile=${R:-}/var/run/pppd-wan.pid
ppp_dir=${R:-}/var/ppp
ppp_ipparam=router-wan

# Each round of PPPoE discovery waits twice as long as the one before.
ppp_padi_timeout=2
ppp_padi_attempts=2
# The most a run waits for the session: a save is answered only when the run ends.
ppp_session_wait=15

# The MTU used when the stored one cannot be: the most a PPPoE frame holds in Ethernet's 1500.
ppp_mtu_default=1492

# TEXT as one quoted word of pppd's options file: a backslash and a double quote escaped.
# Control bytes are refused: a line end would start an option of the text's choosing.
ppp_word() {
  case $1 in *[[:cntrl:]]*) return 1 ;; esac
  printf '"%s"' "$(printf '%s' "$1" | sed 's/[\\"]/\\&/g')"
}

# The MTU of ppp0 from the settings: from 1280 (the least IPv6 allows on a link) to 1492.
ppp_mtu_ok() { number_text "$1" && [ "$1" -ge 1280 ] && [ "$1" -le "$ppp_mtu_default" ]; }

# pppd's options for the Ethernet ETHER; SECRET is the file (mode 0600) that holds the
# password, read with "file"; IID the router's interface identifier on ppp0 (the Ethernet's
# EUI-64), which pppd needs before it dials on demand. Refused: no user, a text that cannot stand in the file, an
# unknown connection type, a time that is not a number. Manual connections are rendered too
# (pppd started by hand with them dials once).
render_ppp_options() {
  ether=$1
  secret=$2
  iid=${3:-}
  if ! if_name "$ether"; then
    echo "the WAN Ethernet \"$ether\" is not an interface name" >&2
    return 1
  fi
  if [ -z "$MIB_PPPOE_USER" ]; then
    echo "no PPPoE user name is stored" >&2
    return 1
  fi
  user=$(ppp_word "$MIB_PPPOE_USER") || {
    echo "the PPPoE user name holds a control character" >&2
    return 1
  }
  t=$MIB_PPPOE_IDLE_TIME
  case $MIB_PPPOE_CONNECTION_TYPE in 0 | 1) ;; 2) ;; *)
    echo "the PPPoE connection type \"$MIB_PPPOE_CONNECTION_TYPE\" is not 0 (always on), 1 (on demand) or 2 (manual)" >&2
    return 1
    ;;
  esac
  if [ "$MIB_PPPOE_CONNECTION_TYPE" != 2 ] && ! number_text "$t"; then
    echo "the PPPoE redial or idle time \"$t\" is not a number of seconds" >&2
    return 1
  fi
  mtu=$MIB_PPPOE_MTU
  ppp_mtu_ok "$mtu" || mtu=$ppp_mtu_default
  echo "plugin rp-pppoe.so"
  # Discovery gives up after 2 + 4 s without an answer (the plugin's own 5 + 10 + 20 s would
  # hold a save for longer than the host waits on a client); with persist pppd tries again.
  echo "pppoe-padi-timeout $ppp_padi_timeout"
  echo "pppoe-padi-attempts $ppp_padi_attempts"
  echo "nic-$ether"
  echo "unit 0"
  echo "linkname wan"
  echo "ipparam $ppp_ipparam"
  printf 'user %s\n' "$user"
  echo "file $secret"
  # The ISP does not authenticate to the router; /etc/ppp/options asks it to ("auth").
  echo "noauth"
  echo "hide-password"
  echo "noipdefault"
  echo "+ipv6"
  echo "mtu $mtu"
  echo "mru $mtu"
  # A session the ISP ends silently is noticed within a minute.
  echo "lcp-echo-interval 20"
  echo "lcp-echo-failure 3"
  case $MIB_PPPOE_CONNECTION_TYPE in
    0) printf 'persist\nmaxfail 0\nholdoff %s\n' "$t" ;;
    1)
      # ppp0 stands before the session: with identifiers of both ends, which the ISP's
      # IPV6CP may then change.
      printf 'demand\nidle %s\npersist\nmaxfail 0\nholdoff 5\n' "$t"
      printf 'ipv6 ::%s,::1\nipv6cp-accept-local\nipv6cp-accept-remote\n' "${iid:-1:2:3:4}"
      ;;
    2) echo "maxfail 1" ;;
  esac
}

# The password file, read by pppd with "file": the one option, the password quoted.
render_ppp_secret() {
  pass=$(ppp_word "$MIB_PPPOE_PASS") || {
    echo "the PPPoE password holds a control character" >&2
    return 1
  }
  printf 'password %s\n' "$pass"
}

ppp_type_text() {
  case $1 in 0) echo "always on" ;; 1) echo "on demand" ;; *) echo "manual" ;; esac
}

# pppd's reason in the log lines given: a failed login or a silent access concentrator first,
# else its last word on a session that ended.
ppp_reason() {
  awk '/authentication failed|not support PPPoE/ { print; found = 1; exit }
    /PPPoE Discovery|Timeout waiting for PAD|LCP: timeout/ { if (!first) first = $0 }
    /Connection terminated|Modem hangup/ { last = $0 }
    END { if (!found) { if (first) print first; else if (last) print last } }'
}

ppp_up() { ip -6 addr show dev ppp0 scope link 2>/dev/null | grep -q inet6; }

# The EUI-64 interface identifier of the MAC address given (RFC 4291, 2.5.1).
eui64() {
  printf '%s\n' "$1" | awk -F: 'NF == 6 {
    printf "%x:%x:%x:%x\n", xor2(h($1)) * 256 + h($2), h($3) * 256 + 255, 254 * 256 + h($4), h($5) * 256 + h($6) }
    function h(x,   i, n, c) { n = 0; x = tolower(x)
      for (i = 1; i <= length(x); i++) { c = index("0123456789abcdef", substr(x, i, 1)) - 1; n = n * 16 + c }
      return n }
    function xor2(n) { return (int(n / 2) % 2) ? n - 2 : n + 2 }'
}

# The Ethernet under the WAN: the PPPoE session's, or the WAN itself. ppp0 has no hardware
# address, and the DHCPv6 client's identifier is the Ethernet's.
wan_ether() { if [ "$wan" = ppp0 ]; then echo eth1; else echo "$wan"; fi; }

ppp_stop() {
  stop pppd "$ppp_pidfile" "$1"
  rm -f "$ppp_dir/options" "$ppp_dir/secret"
}

# pppd as the settings ask, its report line "ppp", before the WAN part runs on ppp0. With
# nothing changed a running pppd is kept (and its session with it). A DHCPv6 client started on
# a ppp0 that is gone (pppd started anew, or dialled again) is stopped: the WAN part then
# starts one on this ppp0.
start_ppp() {
  # Until the WAN part of this run is done, pppd's IPv6-up hook waits (where flock is missing
  # the lock alone would not keep the two runs apart).
  : >"$run/router-ppp-dialling"
  ppp_start
  ppp_new_link && stop dhcp6c "$run/dhcp6c.pid" "on the ppp0 before"
  return 0
}

ppp_start() {
  if [ "$MIB_IPV6_LINK_TYPE" = 0 ] || [ "$MIB_OPERATION_MODE" = 2 ] || [ "$MIB_IPV6_WAN_ENABLE" = 0 ]; then
    if running pppd "$ppp_pidfile"; then
      ppp_stop "on the WAN"
      report ppp off "the WAN is not PPPoE any more: pppd stopped"
    fi
    return 0
  fi
  ether=$(wan_ether)
  # The MIB_PPPOE_ items come with the rest of the settings (read_settings).
  type=$(ppp_type_text "$MIB_PPPOE_CONNECTION_TYPE")
  if ! have pppd; then
    report ppp failed "no pppd on this router"
    return 0
  fi
  if [ ! -d "${R:-}/sys/class/net/$ether" ]; then
    ppp_stop "on the WAN"
    report ppp failed "the WAN Ethernet $ether does not exist on this router"
    return 0
  fi
  # pppd locks the Ethernet under /var/lock (Debian's /etc/ppp/options says "lock").
  mkdir -p "$ppp_dir" "${R:-}/var/lock" && chmod 700 "$ppp_dir"
  iid=$(eui64 "$(cat "${R:-}/sys/class/net/$ether/address" 2>/dev/null)")
  if ! render_ppp_options "$ether" "$ppp_dir/secret" "$iid" >"$ppp_dir/options.$$" 2>"$ppp_dir/why.$$" ||
    ! (umask 077 && render_ppp_secret >"$ppp_dir/secret.$$" 2>>"$ppp_dir/why.$$"); then
    why=$(cat "$ppp_dir/why.$$")
    rm -f "$ppp_dir/options.$$" "$ppp_dir/secret.$$" "$ppp_dir/why.$$"
    ppp_stop "on the WAN"
    log "refused the PPPoE settings: $why"
    report ppp refused "$why"
    return 0
  fi
  rm -f "$ppp_dir/why.$$"
  chmod 600 "$ppp_dir/secret.$$"
  ppp_mtu_ok "$MIB_PPPOE_MTU" ||
    report ppp-mtu refused "the PPPoE MTU $MIB_PPPOE_MTU is not from 1280 to $ppp_mtu_default; ppp0 takes $ppp_mtu_default"
  if running pppd "$ppp_pidfile" && cmp -s "$ppp_dir/options.$$" "$ppp_dir/options" &&
    cmp -s "$ppp_dir/secret.$$" "$ppp_dir/secret"; then
    rm -f "$ppp_dir/options.$$" "$ppp_dir/secret.$$"
    report ppp kept "pppd runs on $ether ($type) with these settings (pid $pid)$(restarts pppd)"
    return 0
  fi
  ppp_stop "on the WAN"
  mv -f "$ppp_dir/options.$$" "$ppp_dir/options"
  mv -f "$ppp_dir/secret.$$" "$ppp_dir/secret"
  if [ "$MIB_PPPOE_CONNECTION_TYPE" = 2 ]; then
    log "PPPoE is manual: pppd is not started (pppd file /var/ppp/options dials once)"
    report ppp off "manual connection: not dialled; pppd file /var/ppp/options dials once"
    return 0
  fi
  for m in ppp_generic pppox pppoe; do
    [ -d "${R:-}/sys/module/$m" ] || log "the kernel has no $m loaded: pppd may not reach the ISP"
  done
  from=$(wc -c <"${R:-}/var/log/pppd.log" 2>/dev/null || echo 0)
  # shellcheck disable=SC2016 # for the shell that becomes pppd
  if ! start pppd "$ppp_pidfile" "on $ether ($type)" sh -c 'echo $$ >"$0" && exec "$@"' "$ppp_pidfile" \
    pppd file "$ppp_dir/options" nodetach logfd 2; then
    report ppp failed "pppd did not start${last:+: $last}"
    return 0
  fi
  started_pid=$pid
  if [ "$MIB_PPPOE_CONNECTION_TYPE" = 1 ]; then
    report ppp started "pppd on $ether (on demand, idle $MIB_PPPOE_IDLE_TIME s; pid $started_pid): it dials when traffic leaves"
    return 0
  fi
  # The session, by the clock (under emulation a round of these checks takes longer than its
  # sleep): discovery, a login and IPV6CP, or pppd's reason, whichever comes first.
  until=$(($(date +%s) + ppp_session_wait))
  why=
  while ! ppp_up; do
    why=$(tail -c +"$((from + 1))" "${R:-}/var/log/pppd.log" 2>/dev/null | ppp_reason)
    [ -n "$why" ] && break
    [ "$(date +%s)" -ge "$until" ] && break
    sleep 0.3
  done
  if ppp_up; then
    log "pppd (pid $started_pid) has ppp0 up on $ether"
    report ppp started "pppd on $ether ($type, MTU $mtu; pid $started_pid): ppp0 is up"
    return 0
  fi
  if [ -z "$why" ]; then
    # Still on its way (a slow login or IPV6CP): the next run, or pppd's IPv6-up hook once
    # ppp0 is up, says how it went.
    log "pppd on $ether has no session within $ppp_session_wait s; it goes on dialling"
    report ppp started "pppd on $ether ($type, MTU $mtu; pid $started_pid): dialling, no session within $ppp_session_wait s (/var/log/pppd.log)"
    return 0
  fi
  log "pppd on $ether did not bring ppp0 up: $why"
  if [ "$MIB_PPPOE_CONNECTION_TYPE" = 0 ]; then
    report ppp failed "$why; pppd (pid $started_pid) dials again, $MIB_PPPOE_IDLE_TIME s after each failure"
  else
    report ppp failed "$why"
  fi
}

# The WAN run again for pppd's IPv6-up hook: ppp0 is new after every dial, and a DHCPv6 client
# on the ppp0 before serves nothing. $run/dhcp6c.ppp-ifindex holds the ppp0 it was started on.
ppp_new_link() {
  [ "$wan" = ppp0 ] || return 1
  idx=$(cat "${R:-}/sys/class/net/ppp0/ifindex" 2>/dev/null) || return 1
  [ "$(cat "$run/dhcp6c.ppp-ifindex" 2>/dev/null)" != "$idx" ]
}
ppp_note_link() {
  rm -f "$run/router-ppp-dialling"
  if [ "$wan" = ppp0 ] && running dhcp6c "$run/dhcp6c.pid"; then
    cat "${R:-}/sys/class/net/ppp0/ifindex" 2>/dev/null | put_file "$run/dhcp6c.ppp-ifindex"
  else
    rm -f "$run/dhcp6c.ppp-ifindex"
  fi
}
