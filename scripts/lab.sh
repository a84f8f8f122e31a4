#!/bin/sh
# run.sh --lab: the small network of the live scenario on this machine (scripts/lab/lib.sh): an
# ISP end of real daemons, the router running the development host with router/init.sh, and a
# LAN client behind br0, each a network namespace (the ISP end and the router's host:
# scripts/lab/lab.py). The pages are served from the router on http://10.254.N.2:PORT/, reached
# over a link of its own (IPv4 only, so that the router's IPv6 tables hold only the lab's).
# Ctrl-C or a SIGTERM takes everything down: the daemons, the namespaces with their links, the
# router's private /var, the work folder.
#
# Usage: scripts/lab.sh IPV6_DEVHOST IPV6MODULE_SO PORT   (as root)
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
. "$src/scripts/lab/lib.sh"
case ":$PATH:" in *:/usr/sbin:*) ;; *) PATH=$PATH:/usr/sbin ;; esac
export PATH
devhost=$1
module=$2
port=$3

tag=ipv6lab-$$
namespaces=
work=
router_pid=
link=v6lab$$
router_gone() { ! alive "$router_pid"; }
# util-linux's unshare ignores SIGTERM while it waits for its child: the lab's runtime (that
# child, PID 1 of the router's PID namespace) is asked to stop its host and daemons; whatever
# is left after 10 s ends with unshare, whose death ends the PID namespace.
stop_router() {
  for stat in /proc/[0-9]*/stat; do
    [ "$(sed 's/^.*) //' "$stat" 2>/dev/null | cut -d ' ' -f 2)" = "$router_pid" ] || continue
    child=${stat#/proc/}
    kill -TERM "${child%/stat}" 2>/dev/null
  done
  wait_until 10 router_gone || kill -KILL "$router_pid" 2>/dev/null
  wait "$router_pid" 2>/dev/null
}
cleanup() {
  # A second Ctrl-C while the lab is taken down would leave the rest of it behind.
  trap - EXIT
  trap '' INT TERM
  if [ -n "$router_pid" ]; then
    stop_router
  fi
  ip link del "$link" 2>/dev/null
  lab_teardown
  [ -n "$work" ] && rm -rf "$work"
  echo "lab taken down"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for c in ip unshare nsenter radvd rdisc6 dhcp6s dhcp6c python3; do
  command -v "$c" >/dev/null 2>&1 || { echo "run.sh --lab: $c is missing"; exit 1; }
done
work=$(mktemp -d /tmp/ipv6-lab.XXXXXX) || exit 1
chmod 755 "$work"
lab_build "$tag" || { echo "run.sh --lab: cannot build the network namespaces"; exit 1; }
lab_ready "$tag" || exit 1

# The way in for the browser: 10.254.N.0/30, N from this run's pid.
net=10.254.$(($$ % 250 + 1))
ip link add "$link" type veth peer name mgmt0 netns "$tag-r" &&
  echo 1 >"/proc/sys/net/ipv6/conf/$link/disable_ipv6" &&
  ip netns exec "$tag-r" sh -c 'echo 1 >/proc/sys/net/ipv6/conf/mgmt0/disable_ipv6' &&
  ip addr add "$net.1/30" dev "$link" && ip link set "$link" up &&
  ip -n "$tag-r" addr add "$net.2/30" dev mgmt0 && ip -n "$tag-r" link set mgmt0 up ||
  { echo "run.sh --lab: cannot link this machine to the router"; exit 1; }

ip netns exec "$tag-r" unshare --kill-child --pid --fork --mount-proc --mount \
  sh -c 'mount -t tmpfs ipv6-lab-var /var && mkdir -p /var/run /var/log /var/lib/dhcpv6 &&
    exec python3 "$1/scripts/lab/lab.py" --isp-ns "$2" --client-ns "$3" --work "$4" \
      --devhost "$5" --module "$6" --listen "$7"' \
  sh "$src" "$tag-u" "$tag-c" "$work" "$devhost" "$module" "$net.2:$port" &
router_pid=$!
wait "$router_pid"
