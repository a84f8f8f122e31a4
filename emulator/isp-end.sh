#!/bin/sh
# An ISP end for PPPoE on the WAN of the guest that run.sh --mips serves: emulator/init runs it
# ("isp-end") after "network" and before "serve". qemu's card, which carries the forwarded
# port on 10.0.2.15, is renamed uplink; eth1, the router's WAN, becomes one end of a veth
# pair whose other end is in the namespace "isp": there pppoe-server answers, and the pppd of
# each session offers IPV6CP, then radvd and dhcp6s on the session (an address, a /56
# delegated to eth1's DUID, a DNS server).
# Choose PPP on the WAN page with the user and password printed below.
set -u
USER_NAME=home@isp.example
PASSWORD=isp-pass
ISP_NA=2001:db8:fe::100
ISP_PD=2001:db8:57::/56
ISP_DNS=2001:db8:fe::53
work=/var/lib/isp-end

[ -d /sys/module/veth ] || insmod /lib/modules/veth.ko || exit 1
mkdir -p /dev/pts /run "$work"
grep -q ' /dev/pts ' /proc/mounts || mount -t devpts -o ptmxmode=666 devpts /dev/pts || exit 1
grep -q ' /run ' /proc/mounts || mount -t tmpfs run /run || exit 1

# The forwarded port stays on qemu's card under another name; its IPv4 address goes with it
# (IPv6 addresses go when a link goes down, and come with the ISP's session now).
ip link set eth1 down &&
  ip link set eth1 name uplink &&
  ip link set uplink up || exit 1
ip addr show dev uplink | grep -q 'inet 10.0.2.15/' || ip addr add 10.0.2.15/24 dev uplink || exit 1
ip netns add isp &&
  ip link add eth1 type veth peer name eth0 netns isp &&
  ip link set eth1 up &&
  ip -n isp link set lo up &&
  ip -n isp link set eth0 up || exit 1
mac=$(cat /sys/class/net/eth1/address)

printf '"%s" * "%s" *\n' "$USER_NAME" "$PASSWORD" >/etc/ppp/pap-secrets
chmod 600 /etc/ppp/pap-secrets
cat >"$work/options" <<EOF
require-pap
+ipv6
ipv6 ::1,::2
ipparam isp
nodefaultroute
lcp-echo-interval 10
lcp-echo-failure 3
logfile $work/pppd.log
EOF
# Run by each session's pppd (Debian's /etc/ppp/ipv6-up runs /etc/ppp/ipv6-up.d); the router's
# own hook there leaves sessions of another ipparam alone.
cat >/etc/ppp/ipv6-up.d/isp-end <<EOF
#!/bin/sh
[ "\$6" = isp ] || exit 0
for f in $work/radvd.pid $work/dhcp6s.pid; do
  p=\$(cat "\$f" 2>/dev/null) || continue
  kill "\$p" 2>/dev/null
  n=0
  while kill -0 "\$p" 2>/dev/null && [ \$n -lt 50 ]; do sleep 0.1; n=\$((n + 1)); done
  rm -f "\$f"
done
ip -6 addr add 2001:db8:fe::1/64 dev "\$1"
ip -6 route replace $ISP_PD dev "\$1"
printf 'interface %s {\n\tAdvSendAdvert on;\n\tMinRtrAdvInterval 3;\n\tMaxRtrAdvInterval 10;\n\tAdvManagedFlag on;\n\tAdvOtherConfigFlag on;\n};\n' "\$1" >$work/radvd.conf
printf 'option domain-name-servers $ISP_DNS;\ninterface %s {\n\tallow rapid-commit;\n};\nhost router {\n\tduid 00:03:00:01:$mac;\n\taddress $ISP_NA 86400;\n\tprefix $ISP_PD 86400;\n};\n' "\$1" >$work/dhcp6s.conf
radvd -n -m stderr -C $work/radvd.conf -p $work/radvd.pid >>$work/radvd.log 2>&1 </dev/null &
dhcp6s -f -D -c $work/dhcp6s.conf -P $work/dhcp6s.pid "\$1" >>$work/dhcp6s.log 2>&1 </dev/null &
EOF
chmod 755 /etc/ppp/ipv6-up.d/isp-end
# pppoe-server goes into the background itself.
ip netns exec isp pppoe-server -X "$work/pppoe-server.pid" -I eth0 -C isp-ac \
  -L 10.64.0.1 -R 10.64.0.2 -N 4 -O "$work/options" >"$work/pppoe-server.log" 2>&1 </dev/null || {
  cat "$work/pppoe-server.log"
  exit 1
}
echo "isp-end: pppoe-server on the WAN eth1 answers PPPoE: user $USER_NAME, password $PASSWORD (logs in $work)"
