# The 6to4 tunnel (RFC 3056) of the tunnel switch (MIB_IPV6_TUNNEL6_CFG): sourced by init.sh
# (start_tunnel6, after its own helpers) and by tests/router/ppp_render_test.py (the render_
# and the address functions alone, which only read their arguments).
#
# On: a sit tunnel tun6to4 from the WAN's public IPv4 address, 2002:V4::1/16 on it and a
# default route through the 6to4 relay's anycast address (RFC 3068); every prefix entry whose
# if6to4 names the WAN's IPv4 interface gets its 6to4 /64 (2002:V4:SLA::/64, SLA the entry's
# fourth group, as radvd's Base6to4Interface forms it) on the LAN, so that the router holds
# the route to what radvd advertises. Off: the tunnel, its routes and those LAN addresses go.

tunnel6_dev=tun6to4
tunnel6_relay=192.88.99.1
# Above the kernel's 1024 of a route from the ISP's adverts: native IPv6 goes first.
tunnel6_metric=1100

# The dotted IPv4 address V4, or nothing.
v4_text() {
  printf '%s\n' "$1" | awk -F. 'NF == 4 {
      for (i = 1; i <= 4; i++) if ($i !~ /^[0-9]+$/ || $i + 0 > 255) exit 1
      ok = 1 }
    END { exit !ok }'
}

# Why V4 cannot stand in a 6to4 address (RFC 3056 needs a globally unique one), or nothing.
v4_unusable() {
  printf '%s\n' "$1" | awk -F. '{
    a = $1 + 0; b = $2 + 0
    if (a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168))
      print "is private (RFC 1918)"
    else if (a == 100 && b >= 64 && b <= 127) print "is the ISP'"'"'s shared space (RFC 6598, carrier-grade NAT)"
    else if (a == 127) print "is a loopback address"
    else if (a == 169 && b == 254) print "is a link-local address"
    else if (a == 0 || a >= 224) print "is not a unicast address"
  }'
}

# 2002:V4 as the first 48 bits of 6to4 addresses: "2002:c633:6402".
render_6to4_head() {
  printf '%s\n' "$1" | awk -F. '{ printf "2002:%x:%x\n", $1 * 256 + $2, $3 * 256 + $4 }'
}

# The fourth group of PREFIX (an address with a length), as radvd keeps it in a 6to4 prefix.
prefix_group4() {
  printf '%s\n' "${1%/*}" | awk '{
    s = tolower($0)
    if (i = index(s, "::")) {
      nl = i > 1 ? split(substr(s, 1, i - 1), l, ":") : 0
      nr = split(substr(s, i + 2), r, ":")
      for (k = 1; k <= 8; k++) g[k] = "0"
      for (k = 1; k <= nl; k++) g[k] = l[k]
      for (k = 1; k <= nr; k++) if (r[k] != "") g[8 - nr + k] = r[k]
    } else split(s, g, ":")
    x = g[4]; sub(/^0+/, "", x); if (x == "") x = "0"
    print x
  }'
}

# The router's address in the LAN's 6to4 /64 for the IPv4 address V4 and the stored PREFIX.
render_6to4_lan() {
  printf '%s:%s::1/64\n' "$(render_6to4_head "$1")" "$(prefix_group4 "$2")"
}

# The stored prefixes whose 6to4 interface is DEV, one a line.
prefixes_6to4() {
  for k in 0 1; do
    p=MIB_IPV6_RADVD_CFG_prefix_$k
    [ "$(val ${p}_enabled)" != 0 ] && [ "$(val ${p}_if6to4)" = "$1" ] &&
      prefix_text "$(val ${p}_Prefix)" && val ${p}_Prefix && echo
  done
  return 0
}

v4_of() {
  ip -4 addr show dev "$1" 2>/dev/null | awk '$1 == "inet" { sub(/\/.*/, "", $2); print $2; exit }'
}

# Takes the tunnel and the LAN addresses of the last run off; the state file holds
# "IPV4 LAN-ADDRESS..." of that run.
tunnel6_drop() {
  gone=
  if [ -d "${R:-}/sys/class/net/$tunnel6_dev" ]; then
    ip tunnel del "$tunnel6_dev" 2>/dev/null && gone="$tunnel6_dev and its routes removed"
    log "removed the 6to4 tunnel $tunnel6_dev"
  fi
  if [ -r "$run/router-tunnel6" ]; then
    read -r _ old_lan <"$run/router-tunnel6"
    for a in $old_lan; do
      ip -6 addr del "$a" dev "$lan" 2>/dev/null && log "removed the 6to4 address $a from $lan"
    done
    rm -f "$run/router-tunnel6"
  fi
}

start_tunnel6() {
  if [ "$MIB_IPV6_TUNNEL6_CFG_enabled" = 0 ]; then
    tunnel6_drop
    report tunnel off "the tunnel is off${gone:+: $gone}"
    return 0
  fi
  v4dev=$wan
  v4=$(v4_of "$v4dev")
  why=
  if [ -z "$v4" ]; then
    why="the WAN $v4dev has no IPv4 address"
  elif ! v4_text "$v4"; then
    why="the WAN's IPv4 address \"$v4\" is not one"
  else
    bad=$(v4_unusable "$v4")
    [ -n "$bad" ] && why="the WAN's IPv4 address $v4 $bad; 6to4 needs a public one"
  fi
  if [ -n "$why" ]; then
    tunnel6_drop
    log "6to4 tunnel not started: $why"
    report tunnel failed "the 6to4 tunnel was not started: $why"
    return 0
  fi
  head=$(render_6to4_head "$v4")
  addr6=$head::1/16
  lan6=$(prefixes_6to4 "$v4dev" | while read -r p; do render_6to4_lan "$v4" "$p"; done)
  lan6=$(echo $lan6)
  old=$(cat "$run/router-tunnel6" 2>/dev/null)
  if [ "$old" = "$v4 $lan6" ] && [ -d "${R:-}/sys/class/net/$tunnel6_dev" ] &&
    ip -6 route show default dev "$tunnel6_dev" 2>/dev/null | grep -q "$tunnel6_relay"; then
    report tunnel kept "6to4 $tunnel6_dev from $v4 ($addr6), default route via the relay $tunnel6_relay${lan6:+; $lan: $lan6}"
    return 0
  fi
  tunnel6_drop
  if ! why=$(ip tunnel add "$tunnel6_dev" mode sit remote any local "$v4" ttl 64 2>&1); then
    log "the kernel refused the 6to4 tunnel: $why"
    report tunnel failed "the kernel refused the sit tunnel from $v4: $why"
    return 0
  fi
  if ! why=$( {
    ip link set "$tunnel6_dev" up &&
      ip -6 addr add "$addr6" dev "$tunnel6_dev" &&
      ip -6 route replace default via "::$tunnel6_relay" dev "$tunnel6_dev" metric "$tunnel6_metric"
  } 2>&1); then
    ip tunnel del "$tunnel6_dev" 2>/dev/null
    log "the 6to4 tunnel could not be set up: $why"
    report tunnel failed "the 6to4 tunnel from $v4 could not be set up: $why"
    return 0
  fi
  log "6to4 tunnel $tunnel6_dev from $v4: $addr6, default route via $tunnel6_relay"
  for a in $lan6; do
    if put_addr "$a" "$lan" 2>/dev/null; then
      log "6to4 address $a on $lan"
    else
      log "the kernel refused the 6to4 address $a on $lan"
    fi
  done
  echo "$v4 $lan6" | put_file "$run/router-tunnel6"
  # radvd forms a Base6to4Interface prefix from the IPv4 address when it reads its file.
  if [ -n "$lan6" ] && running radvd "$run/radvd.pid"; then
    kill -HUP "$pid" && log "radvd (pid $pid) reads its file again for the 6to4 prefix of $v4"
  fi
  report tunnel started "6to4 $tunnel6_dev from $v4 ($addr6), default route via the relay $tunnel6_relay${lan6:+; $lan: $lan6}"
}
