# Shell helpers of the lab (run.sh --lab, scripts/lab.sh), sourced too by the live checks
# (tests/live/*.sh, tests/guest/wan_check.sh), the booted guest's /init (emulator/init) and its ISP end
# for run.sh --mips (emulator/isp-end.sh).

# Alive and not a zombie: a stopped child of ours stays in /proc until it is waited for.
alive() {
  [ -n "$1" ] && [ -r "/proc/$1/stat" ] || return 1
  state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
  [ -n "$state" ] && [ "$state" != Z ]
}

# wait_until SECONDS COMMAND...: polls every fifth of a second.
wait_until() {
  tries=$(($1 * 5))
  shift
  while [ "$tries" -gt 0 ]; do
    if "$@"; then return 0; fi
    sleep 0.2
    tries=$((tries - 1))
  done
  return 1
}

# sweep_stale_namespaces PREFIX: removes the namespaces PREFIX-PID-HEX-[ruc] that a run killed
# outright left behind, those whose run's process PID is gone.
sweep_stale_namespaces() {
  for ns in $(ip netns list 2>/dev/null | sed -n "s/^\($1-[0-9]*-[0-9a-f]*-[ruc]\)\( .*\)*\$/\1/p"); do
    pid=${ns#"$1"-}
    pid=${pid%%-*}
    kill -0 "$pid" 2>/dev/null || ip netns del "$ns" 2>/dev/null
  done
}

# The small network of the scenario and of run.sh --lab, as network namespaces TAG-u (the
# ISP end, eth0), TAG-r (the router: eth1 to the ISP, the bridge br0 with the port lan1) and
# TAG-c (the LAN client, eth0 on br0). Duplicate address detection stays on: the addresses
# go through the states a real link gives them. Adds each namespace it made to $namespaces.
lab_build() {
  for ns in "$1-r" "$1-u" "$1-c"; do
    ip netns add "$ns" || return 1
    namespaces="$namespaces $ns"
    ip -n "$ns" link set lo up || return 1
  done
  ip -n "$1-r" link add eth1 type veth peer name eth0 netns "$1-u" &&
    ip -n "$1-r" link add br0 type bridge mcast_snooping 0 &&
    ip -n "$1-r" link add lan1 type veth peer name eth0 netns "$1-c" &&
    ip -n "$1-r" link set lan1 master br0 &&
    ip -n "$1-r" link set lan1 up &&
    ip -n "$1-r" link set br0 up &&
    ip -n "$1-r" link set eth1 up &&
    # The ISP's router speaks from fe80::1 alone, the address its customers are told of.
    ip -n "$1-u" link set eth0 addrgenmode none &&
    ip -n "$1-u" -6 addr add fe80::1/64 dev eth0 &&
    ip -n "$1-u" -6 addr add 2001:db8:ff::1/64 dev eth0 &&
    ip -n "$1-u" link set eth0 up &&
    ip -n "$1-c" link set eth0 up
}

lab_link_local() {
  ip -n "$1" -6 addr show dev "$2" scope link 2>/dev/null | grep -q inet6 &&
    ! ip -n "$1" -6 addr show dev "$2" 2>/dev/null | grep -q tentative
}

# Waits for the link-local addresses every daemon needs.
lab_ready() {
  for pair in "$1-r eth1" "$1-r br0" "$1-u eth0" "$1-c eth0"; do  # fe80::1 on the ISP end
    # shellcheck disable=SC2086
    wait_until 15 lab_link_local $pair || { echo "no link-local address on $pair"; return 1; }
  done
}

# Removes the namespaces in $namespaces and ends every process still in them.
lab_teardown() {
  for ns in $namespaces; do
    for p in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$p" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
  done
  namespaces=
}

# pppoe_isp_start WORK NETNS MAC USER PASSWORD ADDRESS PREFIX DNS: an ISP end for PPPoE in the
# namespace NETNS, on its eth0: pppoe-server with a PAP login USER/PASSWORD, and on each
# session (pppd's IPv6-up hook, ipparam "isp") radvd and dhcp6s, which gives ADDRESS and
# delegates PREFIX to the router whose Ethernet has MAC (its DUID), with DNS. Its files and
# logs are WORK/isp-*; sessions are logged in WORK/isp-sessions.log. The hook is
# /etc/ppp/ipv6-up.d/isp-end and the login /etc/ppp/pap-secrets: the caller removes them.
pppoe_isp_start() {
  w=$1
  mkdir -p /etc/ppp/ipv6-up.d
  printf '"%s" * "%s" *\n' "$4" "$5" >/etc/ppp/pap-secrets
  chmod 600 /etc/ppp/pap-secrets
  cat >"$w/isp-options" <<EOF
require-pap
+ipv6
ipv6 ::1,::2
ipparam isp
nodefaultroute
lcp-echo-interval 10
lcp-echo-failure 3
logfile $w/isp-pppd.log
EOF
  cat >/etc/ppp/ipv6-up.d/isp-end <<EOF
#!/bin/sh
[ "\$6" = isp ] || exit 0
# The daemons of the session before go first: a new dhcp6s cannot bind while the old one runs.
for f in $w/isp-radvd.pid $w/isp-dhcp6s.pid; do
  p=\$(cat "\$f" 2>/dev/null) || continue
  kill "\$p" 2>/dev/null
  n=0
  while kill -0 "\$p" 2>/dev/null && [ \$n -lt 50 ]; do sleep 0.1; n=\$((n + 1)); done
  rm -f "\$f"
done
ip -6 addr add 2001:db8:fe::1/64 dev "\$1"
ip -6 route replace $7 dev "\$1"
printf 'interface %s {\n\tAdvSendAdvert on;\n\tMinRtrAdvInterval 3;\n\tMaxRtrAdvInterval 10;\n\tAdvManagedFlag on;\n\tAdvOtherConfigFlag on;\n};\n' "\$1" >$w/isp-radvd.conf
printf 'option domain-name-servers $8;\ninterface %s {\n\tallow rapid-commit;\n};\nhost router {\n\tduid 00:03:00:01:$3;\n\taddress $6 86400;\n\tprefix $7 86400;\n};\n' "\$1" >$w/isp-dhcp6s.conf
radvd -n -m stderr -C $w/isp-radvd.conf -p $w/isp-radvd.pid >>$w/isp-radvd.log 2>&1 </dev/null &
dhcp6s -f -D -c $w/isp-dhcp6s.conf -P $w/isp-dhcp6s.pid "\$1" >>$w/isp-dhcp6s.log 2>&1 </dev/null &
echo "\$(date +%T) session \$1 up" >>$w/isp-sessions.log
EOF
  chmod 755 /etc/ppp/ipv6-up.d/isp-end
  # Debian's pppoe-server runs its sessions through the user-space pppoe on a pty, and goes
  # into the background.
  ip netns exec "$2" pppoe-server -X "$w/isp-pppoe-server.pid" -I eth0 -C isp-ac \
    -L 10.64.0.1 -R 10.64.0.2 -N 4 -O "$w/isp-options" >"$w/isp-pppoe-server.log" 2>&1 </dev/null
}
