# The files of the router's services, rendered from the settings: sourced by init.sh and by
# tests/router/render_test.py. Every function here only reads its arguments and the settings'
# shell variables (MIB_..., as "ipv6-devhost get" prints them) and writes to standard output;
# a refusal is its reason on standard error and a non-zero status. Nothing here touches a
# file, a process or the kernel: those effects, and the facts of the running router (link
# MTUs, the DNS servers learnt), stay in init.sh, which passes the facts in.

# TEXT with control bytes (but tab), the C1 controls, the line and paragraph separators,
# the bidirectional controls and bytes that are not UTF-8 as \xHH, and a backslash as \\, as
# the development host writes its log: a stored text cannot forge a line of this one.
esc() {
  # shellcheck disable=SC2059 # the format is the text, every byte an octal escape
  printf "$(printf '%s' "$1" | LC_ALL=C od -An -v -tu1 | LC_ALL=C awk '
    { for (i = 1; i <= NF; i++) b[n++] = $i + 0 }
    function len(i,   c, k, lo, hi, m) {
      c = b[i]
      if (c < 128) return 1
      lo = 128; hi = 191
      if (c >= 194 && c <= 223) m = 2
      else if (c >= 224 && c <= 239) { m = 3; if (c == 224) lo = 160; if (c == 237) hi = 159 }
      else if (c >= 240 && c <= 244) { m = 4; if (c == 240) lo = 144; if (c == 244) hi = 143 }
      else return 0
      if (i + m > n || b[i + 1] < lo || b[i + 1] > hi) return 0
      for (k = 2; k < m; k++) if (b[i + k] < 128 || b[i + k] > 191) return 0
      return m
    }
    END {
      i = 0
      while (i < n) {
        m = len(i); c = b[i]
        if (m == 1 && c == 92) { printf "\\\\\\\\"; i++; continue }
        bad = m == 0 || (m == 1 && (c < 32 || c == 127) && c != 9) ||
              (m == 2 && c == 194 && b[i + 1] < 160) ||
              (m == 3 && c == 226 && ((b[i + 1] == 128 && b[i + 2] >= 168 && b[i + 2] <= 174) ||
                                      (b[i + 1] == 129 && b[i + 2] >= 166 && b[i + 2] <= 169)))
        if (m == 0) m = 1
        for (k = 0; k < m; k++) printf(bad ? "\\\\x%02x" : "\\%03o", b[i + k])
        i += m
      }
    }')"
}

on_off() { if [ "$1" != 0 ]; then echo on; else echo off; fi; }

# The value of the setting named NAME.
val() { eval "printf '%s' \"\${$1}\""; }

number_text() { case $1 in '' | *[!0-9]*) return 1 ;; esac; }

# An address, with or without a prefix length, in a form safe to put in a daemon's file.
addr_text() {
  case $1 in '' | *[!0-9A-Fa-f:.]*) return 1 ;; *:*) return 0 ;; *) return 1 ;; esac
}
prefix_text() {
  case $1 in */*) ;; *) return 1 ;; esac
  number_text "${1##*/}" && [ "${1##*/}" -le 128 ] && addr_text "${1%/*}"
}
if_name() {
  case $1 in '' | *[!A-Za-z0-9._-]*) return 1 ;; esac
  [ "${#1}" -le 15 ]
}

# The lengths the router serves: a LAN prefix is one /64 (SLAAC and the DHCPv6 pool need
# one), a WAN link's prefix from /16 to /128. A shorter one would put most of the internet
# on the link and beat the default route.
lan_length_ok() { [ "$1" = 64 ]; }
wan_length_ok() { number_text "$1" && [ "$1" -ge 16 ] && [ "$1" -le 128 ]; }

# The bounds of the router advertisement record that radvd checks only once it runs on the
# interface (RFC 4861, 6.2.1; the link MTU of RFC 4861, 4.6.4), when the old radvd would
# already be gone; its check of the file (radvd -c) does not hold them. One row a bound:
# the field, when it holds (shell arithmetic on max, min, life, mtu, reach, link_mtu), and
# what it must be.
radvd_bounds() {
  cat <<'EOF'
MaxRtrAdvInterval	max >= 4 && max <= 1800	from 4 to 1800 s
MinRtrAdvInterval	min >= 3 && min * 4 <= max * 3	from 3 s to 3/4 of MaxRtrAdvInterval $max
AdvDefaultLifetime	life == 0 || (life >= max && life <= 9000)	0 or from MaxRtrAdvInterval $max to 9000 s
AdvLinkMTU	mtu == 0 || (mtu >= 1280 && mtu <= link_mtu)	0 or from 1280 to the LAN link's MTU $link_mtu
AdvReachableTime	reach <= 3600000	at most 3600000 ms
EOF
}

# The first three distinct addresses of the words given: radvd takes at most three in one
# RDNSS option.
first_three() {
  kept=
  n=0
  for d in "$@"; do
    addr_text "$d" || continue
    case " $kept " in *" $d "*) continue ;; esac
    kept="${kept:+$kept }$d"
    n=$((n + 1))
    [ "$n" -eq 3 ] && break
  done
  printf '%s' "$kept"
}

# radvd.conf of MIB_IPV6_RADVD_CFG. LINK_MTU is the MTU of the interface the record names;
# DNS the servers the adverts carry (words); DEPRECATED lines "PREFIX VALID" of prefixes
# advertised before and not now, sent with preferred lifetime 0 and VALID seconds left.
render_radvd_conf() {
  link_mtu=$1
  dns=$2
  deprecated=$3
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
  for f in MaxRtrAdvInterval MinRtrAdvInterval MinDelayBetweenRAs AdvLinkMTU AdvReachableTime \
    AdvRetransTimer AdvCurHopLimit AdvDefaultLifetime; do
    number_text "$(val ${r}_$f)" || {
      echo "$f \"$(val ${r}_$f)\" is not a number" >&2
      return 1
    }
  done
  max=$(val ${r}_MaxRtrAdvInterval)
  min=$(val ${r}_MinRtrAdvInterval)
  life=$(val ${r}_AdvDefaultLifetime)
  mtu=$(val ${r}_AdvLinkMTU)
  reach=$(val ${r}_AdvReachableTime)
  tab=$(printf '\t')
  bad=$(radvd_bounds | while IFS=$tab read -r field rule what; do
    if [ $(($rule)) -eq 0 ]; then
      eval "printf '%s %s is not %s' \"\$field\" \"\$(val \${r}_\$field)\" \"$what\""
      break
    fi
  done)
  if [ -n "$bad" ]; then
    echo "$bad" >&2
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
    if ! lan_length_ok "${prefix##*/}"; then
      echo "prefix entry $((k + 1)) $prefix is not a /64, the length LAN hosts form addresses in" >&2
      return 1
    fi
    for f in AdvValidLifetime AdvPreferredLifetime; do
      number_text "$(val ${p}_$f)" || {
        echo "$f \"$(val ${p}_$f)\" of prefix entry $((k + 1)) is not a number" >&2
        return 1
      }
    done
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
  # A prefix no longer advertised: preferred lifetime 0 so that hosts stop choosing it for
  # new connections at the next advert (RFC 7084, L-13), valid for what is left of it.
  printf '%s\n' "$deprecated" | while read -r old left; do
    prefix_text "$old" && number_text "$left" || continue
    printf '\tprefix %s {\n\t\tAdvOnLink on;\n\t\tAdvAutonomous on;\n' "$old"
    printf '\t\tAdvValidLifetime %s;\n\t\tAdvPreferredLifetime 0;\n\t};\n' "$left"
  done
  # shellcheck disable=SC2086 # the servers are words
  servers=$(first_three $dns)
  # RFC 8106, 5.1: a lifetime of at least three times MaxRtrAdvInterval, so that one or two
  # lost adverts do not take the servers away.
  [ -n "$servers" ] && printf '\tRDNSS %s {\n\t\tAdvRDNSSLifetime %s;\n\t};\n' "$servers" $((max * 3))
  echo "};"
}

# The prefixes render_radvd_conf advertises (enabled entries), one a line.
advertised_prefixes() {
  for k in 0 1; do
    p=MIB_IPV6_RADVD_CFG_prefix_$k
    [ "$(val ${p}_enabled)" != 0 ] && prefix_text "$(val ${p}_Prefix)" && val ${p}_Prefix && echo
  done
  return 0
}

# dhcp6c.conf of the WAN settings for the WAN interface WAN and the LAN interface LAN;
# SCRIPT is the client's script.
render_dhcp6c_conf() {
  wan=$1
  lan=$2
  script=$3
  echo "interface $wan {"
  if [ "$MIB_IPV6_DHCP_MODE" = 0 ] && [ "$MIB_IPV6_DHCP_PD_ENABLE" = 0 ]; then
    printf '\tinformation-only;\n'
  else
    [ "$MIB_IPV6_DHCP_MODE" != 0 ] && printf '\tsend ia-na 0;\n'
    [ "$MIB_IPV6_DHCP_PD_ENABLE" != 0 ] && printf '\tsend ia-pd 0;\n'
    [ "$MIB_IPV6_DHCP_RAPID_COMMIT_ENABLE" != 0 ] && printf '\tsend rapid-commit;\n'
  fi
  [ "$MIB_IPV6_DNS_AUTO" != 0 ] && printf '\trequest domain-name-servers;\n'
  printf '\tscript "%s";\n};\n' "$script"
  [ "$MIB_IPV6_DHCP_MODE" != 0 ] && echo "id-assoc na 0 { };"
  if [ "$MIB_IPV6_DHCP_PD_ENABLE" != 0 ]; then
    printf 'id-assoc pd 0 {\n\tprefix-interface %s {\n\t\tsla-id 0;\n\t\tsla-len 8;\n\t};\n};\n' "$lan"
  fi
  return 0
}

# With fixed settings or DNS set by hand the owner's servers are the router's, whatever an
# ISP's server sends.
static_dns() { [ "$MIB_IPV6_ORIGIN_TYPE" = 1 ] || [ "$MIB_IPV6_DNS_AUTO" = 0 ]; }
stored_dns() {
  for d in "$MIB_IPV6_STATIC_DNS1" "$MIB_IPV6_STATIC_DNS2"; do
    addr_text "$d" && printf '%s\n' "$d"
  done
  return 0
}

# The DNS proxy's resolver file of the servers given (words), "nameserver" a line, each once.
render_resolver() {
  seen=
  for d in "$@"; do
    addr_text "$d" || continue
    case " $seen " in *" $d "*) continue ;; esac
    seen="$seen $d"
    printf 'nameserver %s\n' "$d"
  done
}

# /var/dhcp6s.conf of MIB_IPV6_DHCP6S_CFG, in the form setDhcpv6sCfg writes it, for a boot
# that finds the file gone (/var is fresh after one). Refused when a text could end its
# statement, as the writer refuses it.
render_dhcp6s_conf() {
  d=MIB_IPV6_DHCP6S_CFG
  for f in dnsaddr interfaceName addrPoolStart addrPoolEnd; do
    case $(val ${d}_$f) in *[';{}#"']* | *[![:print:]]*)
      echo "the DHCPv6 server's $f \"$(val ${d}_$f)\" cannot stand in its file" >&2
      return 1
      ;;
    esac
  done
  printf '#Dns\noption domain-name-servers %s;\n\n' "$(val ${d}_dnsaddr)"
  printf '#Interface\ninterface %s {\n\taddress-pool pool1 3600;\n};\n\n' "$(val ${d}_interfaceName)"
  printf '#Addrs Pool\npool pool1 {\n\trange %s to %s ;\n};\n\n' "$(val ${d}_addrPoolStart)" \
    "$(val ${d}_addrPoolEnd)"
}
