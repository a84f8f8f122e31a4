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

# ADDR (no length) in its full form, eight groups of four lowercase digits.
expand6() {
  case $1 in '' | *[!0-9A-Fa-f:]*) return 1 ;; esac
  printf '%s\n' "$1" | awk '
    function group(t) { return t ~ /^[0-9a-f][0-9a-f]?[0-9a-f]?[0-9a-f]?$/ }
    {
      s = tolower($0); c = gsub(/::/, "::", s)
      if (c > 1) exit 1
      if (c == 1) { i = index(s, "::"); l = substr(s, 1, i - 1); r = substr(s, i + 2) }
      else { l = s; r = "" }
      nl = l == "" ? 0 : split(l, L, ":"); nr = r == "" ? 0 : split(r, R, ":")
      if ((c == 0 && nl != 8) || (c == 1 && nl + nr > 7)) exit 1
      n = 0
      for (i = 1; i <= nl; i++) { if (!group(L[i])) exit 1; G[++n] = L[i] }
      for (i = 0; c == 1 && i < 8 - nl - nr; i++) G[++n] = "0"
      for (i = 1; i <= nr; i++) { if (!group(R[i])) exit 1; G[++n] = R[i] }
      out = ""
      for (i = 1; i <= 8; i++) out = out (i > 1 ? ":" : "") substr("0000" G[i], length(G[i]) + 1)
      print out
    }'
}

# A full form (expand6) in the usual short form of RFC 5952: leading zeros off, the longest
# run of two or more zero groups as "::".
compress6() {
  printf '%s\n' "$1" | awk -F: '{
    best = 0; at = 0; run = 0
    for (i = 1; i <= 8; i++) {
      g = $i; sub(/^0+/, "", g); if (g == "") g = "0"; G[i] = g
      if (g == "0") { run++; if (run > best) { best = run; at = i - run + 1 } } else run = 0
    }
    out = ""
    for (i = 1; i <= 8; i++) {
      if (best >= 2 && i == at) { out = out "::"; i += best - 1; continue }
      out = out (out != "" && out !~ /:$/ ? ":" : "") G[i]
    }
    print out
  }'
}

# The interface identifier of groups G5 G6 G7 G8 (four hexadecimal groups) in decimal, as
# dhcp6c's ifid takes it: the shell's arithmetic is signed 64-bit, so the value is put
# together from parts that fit.
dec64() {
  hi=$((0x$1$2))
  lo=$((0x$3$4))
  a=$((hi * 294967296 + lo))
  b=$((hi * 4 + a / 1000000000))
  a=$((a % 1000000000))
  if [ "$b" -gt 0 ]; then printf '%d%09d\n' "$b" "$a"; else printf '%d\n' "$a"; fi
}

# The lines of the DHCPv6 client's log (the file LOG, its only argument) about the prefix
# delegated to it, for pd_lease and pd_length.
pd_log_lines() {
  grep -e ' update_prefix: ' -e ' remove_siteprefix: ' "$1" 2>/dev/null
}

# The prefix the DHCPv6 client holds, from its own log (dhcp6c -D, on standard input) at the
# time NOW (its form, "Jan/03/2027 01:20:34", in the router's local time): "PREFIX/LEN
# PREFERRED VALID", the lifetimes the last reply gave less the time since, or nothing when it
# holds none (removed, or run out). dhcp6c passes neither the prefix nor its lifetimes to its
# script, and puts the address on the prefix interface with no lifetime.
pd_lease() {
  awk -v now="$1" '
    function secs(t,   mo, m, d, y, era, yoe, doy, doe) {
      mo = index("JanFebMarAprMayJunJulAugSepOctNovDec", substr(t, 1, 3))
      if (mo == 0 || (mo - 1) % 3) return -1
      m = (mo + 2) / 3; d = substr(t, 5, 2) + 0; y = substr(t, 8, 4) + 0
      if (m <= 2) y--
      era = int(y / 400); yoe = y - era * 400
      doy = int((153 * ((m + 9) % 12) + 2) / 5) + d - 1
      doe = yoe * 365 + int(yoe / 4) - int(yoe / 100) + doy
      return (era * 146097 + doe) * 86400 + substr(t, 13, 2) * 3600 + substr(t, 16, 2) * 60 + substr(t, 19, 2)
    }
    $3 == "update_prefix:" && ($4 == "create" || $4 == "update") && $6 == "prefix" &&
    $8 ~ /^pltime=[0-9]+,$/ && $9 ~ /^vltime=[0-9]+$/ {
      p = $7; pl = substr($8, 8) + 0; vl = substr($9, 8) + 0; at = $1 " " substr($2, 1, 8)
    }
    $3 == "remove_siteprefix:" && $8 == p { p = "" }
    END {
      if (p == "" || secs(at) < 0 || secs(now) < 0) exit
      age = secs(now) - secs(at); if (age < 0) age = 0
      if (vl != 4294967295) vl -= age
      if (pl != 4294967295) { pl -= age; if (pl < 0) pl = 0 }
      if (vl > 0) printf "%s %.0f %.0f\n", p, pl, vl
    }'
}

# The length of the prefix the DHCPv6 client was last delegated, from its own log (dhcp6c -D,
# on standard input): LEN of the last "update_prefix: create/update a prefix PREFIX/LEN"
# line, or nothing when it never held one. dhcp6c logs that line whether or not the prefix
# fits the prefix interface's sla-len.
pd_length() {
  awk '$3 == "update_prefix:" && ($4 == "create" || $4 == "update") && $6 == "prefix" &&
    $7 ~ /^[0-9A-Fa-f:]+\/[0-9]+$/ { l = substr($7, index($7, "/") + 1) + 0 }
    END { if (l != "") print l }'
}

# The sla-len that gives the home network the first /64 of a delegated /LEN (sla-id 0):
# 64-LEN for a /48 to a /64 (a /64 is used whole); fails for any other length.
sla_len() { number_text "$1" && [ "$1" -ge 48 ] && [ "$1" -le 64 ] && echo $((64 - $1)); }

# ADDR moved from the /64 OLD to the /64 NEW (each the first four groups of a full form),
# its interface identifier kept; any other address as it is.
move_addr() {
  x=$(expand6 "$1") || x=
  case $x in
    "$2":*) compress6 "$3:${x#"$2":}" ;;
    *) printf '%s\n' "$1" ;;
  esac
}

# The DHCPv6 server's file (standard input, the form setDhcpv6sCfg writes) with the pool and
# the DNS servers of the /64 OLD moved into the /64 NEW, their interface identifiers kept.
move_dhcp6s_conf() {
  tab=$(printf '\t')
  while IFS= read -r line; do
    case $line in
      'option domain-name-servers '*';')
        v=${line#option domain-name-servers }
        out=
        for d in ${v%;}; do out="${out:+$out }$(move_addr "$d" "$1" "$2")"; done
        printf 'option domain-name-servers %s;\n' "$out"
        ;;
      "${tab}range "*" to "*" ;")
        v=${line#"${tab}range "}
        v=${v% ;}
        printf '\trange %s to %s ;\n' "$(move_addr "${v%% to *}" "$1" "$2")" \
          "$(move_addr "${v#* to }" "$1" "$2")"
        ;;
      *) printf '%s\n' "$line" ;;
    esac
  done
}

# numbers_of BASE WHERE F...: each record item BASE_F is a number; else says which is not
# (WHERE after its name) on standard error and fails.
numbers_of() {
  n_base=$1
  n_where=$2
  shift 2
  for f in "$@"; do
    number_text "$(val ${n_base}_$f)" || {
      echo "$f \"$(val ${n_base}_$f)\"$n_where is not a number" >&2
      return 1
    }
  done
}

# radvd.conf of MIB_IPV6_RADVD_CFG. LINK_MTU is the MTU of the interface the record names;
# DNS the servers the adverts carry (words); DEPRECATED lines "PREFIX VALID" of prefixes
# advertised before and not now, sent with preferred lifetime 0 and VALID seconds left.
# DELEGATED, when the home network follows a delegated prefix, is "PREFIX/64 PREFERRED VALID":
# every enabled entry without a 6to4 interface advertises that /64 instead of its stored
# prefix, with its own flags and its lifetimes cut to what is left of the delegation; radvd
# then counts cut lifetimes down between two runs (DecrementLifetimes), as the delegation's
# run down.
render_radvd_conf() {
  link_mtu=$1
  dns=$2
  deprecated=$3
  delegated=${4:-}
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
  # The interface's numbers, checked here and written below in this order.
  numbers="MaxRtrAdvInterval MinRtrAdvInterval MinDelayBetweenRAs AdvLinkMTU AdvReachableTime
    AdvRetransTimer AdvCurHopLimit AdvDefaultLifetime"
  # shellcheck disable=SC2086 # the names are words
  numbers_of "$r" "" $numbers || return 1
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
  for f in $numbers; do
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
    numbers_of "$p" " of prefix entry $((k + 1))" AdvValidLifetime AdvPreferredLifetime || return 1
    valid=$(val ${p}_AdvValidLifetime)
    preferred=$(val ${p}_AdvPreferredLifetime)
    cut=
    if [ -n "$delegated" ] && [ -z "$base" ]; then
      prefix=${delegated%% *}
      left=${delegated#* }
      [ "${left#* }" -lt "$valid" ] && valid=${left#* } && cut=1
      [ "${left%% *}" -lt "$preferred" ] && preferred=${left%% *} && cut=1
    fi
    if ! prefix_text "$prefix"; then
      echo "prefix entry $((k + 1)) \"$prefix\" is not ADDRESS/LENGTH" >&2
      return 1
    fi
    if ! lan_length_ok "${prefix##*/}"; then
      echo "prefix entry $((k + 1)) $prefix is not a /64, the length LAN hosts form addresses in" >&2
      return 1
    fi
    printf '\tprefix %s {\n' "$prefix"
    printf '\t\tAdvOnLink %s;\n' "$(on_off "$(val ${p}_AdvOnLinkFlag)")"
    printf '\t\tAdvAutonomous %s;\n' "$(on_off "$(val ${p}_AdvAutonomousFlag)")"
    printf '\t\tAdvRouterAddr %s;\n' "$(on_off "$(val ${p}_AdvRouterAddr)")"
    printf '\t\tAdvValidLifetime %s;\n' "$valid"
    printf '\t\tAdvPreferredLifetime %s;\n' "$preferred"
    [ -n "$cut" ] && printf '\t\tDecrementLifetimes on;\n'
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

# The prefixes render_radvd_conf advertises for DELEGATED (its argument), "PREFIX VALID" a
# line, "PREFIX VALID down" for one whose lifetimes radvd counts down (DecrementLifetimes).
advertised_prefixes() {
  render_radvd_conf 65535 "" "" "${1:-}" 2>/dev/null | awk '
    $1 == "prefix" { p = $2; v = ""; d = "" }
    $1 == "AdvValidLifetime" { sub(/;$/, "", $2); v = $2 }
    $1 == "DecrementLifetimes" { d = " down" }
    $1 == "};" && p != "" { print p, v d; p = "" }'
  return 0
}

# dhcp6c.conf of the WAN settings for the WAN interface WAN and the LAN interface LAN;
# SCRIPT is the client's script. IFID, when the home network follows the delegated prefix,
# is the interface identifier (decimal) of the router's address in it: dhcp6c then puts the
# router's own LAN address on LAN rather than one of its hardware address. PDLEN is the
# length of the delegation the file is for (a /56 when none was seen): dhcp6c needs the
# sla-len before the reply comes. A length the home network cannot take a /64 of (shorter
# than /48, longer than /64) gets no prefix interface: nothing of it goes on LAN.
render_dhcp6c_conf() {
  wan=$1
  lan=$2
  script=$3
  ifid=${4:-}
  sla=$(sla_len "${5:-56}") || sla=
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
    if [ -z "$sla" ]; then
      echo "id-assoc pd 0 { };"
      return 0
    fi
    printf 'id-assoc pd 0 {\n\tprefix-interface %s {\n\t\tsla-id 0;\n\t\tsla-len %s;\n' "$lan" "$sla"
    [ -n "$ifid" ] && printf '\t\tifid %s;\n' "$ifid"
    printf '\t};\n};\n'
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
