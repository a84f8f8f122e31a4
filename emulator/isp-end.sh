#!/bin/sh
# An ISP end for PPPoE on the WAN of the guest that run.sh --mips serves: emulator/init runs it
# ("isp-end") after "network" and before "serve". qemu's card, which carries the forwarded
# port on 10.0.2.15, is renamed uplink; eth1, the router's WAN, becomes one end of a veth
# pair whose other end is in the namespace "isp": there pppoe-server answers, and the pppd of
# each session offers IPV6CP, then radvd and dhcp6s on the session (an address, a /56
# delegated to eth1's DUID, a DNS server).
# Choose PPP on the WAN page with the user and password printed below.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$(dirname "$here")/scripts/lab/lib.sh"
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

# pppoe-server goes into the background itself.
pppoe_isp_start "$work" isp "$mac" "$USER_NAME" "$PASSWORD" "$ISP_NA" "$ISP_PD" "$ISP_DNS" || {
  cat "$work/isp-pppoe-server.log"
  exit 1
}
echo "isp-end: pppoe-server on the WAN eth1 answers PPPoE: user $USER_NAME, password $PASSWORD (logs in $work)"
