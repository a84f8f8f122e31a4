#!/bin/sh
# The router for real, in network namespaces: tests/live/scenario.py against an ISP end of
# real daemons (radvd, dhcp6s) and a LAN client, the router running the development host with
# router/init.sh, in private PID and mount namespaces with a tmpfs on /var.
#
# Usage: scenario_test.sh IPV6_DEVHOST IPV6MODULE_SO
# Exits 0 when every check passes, 1 when one fails, 77 when it cannot run here (not root, no
# namespaces, a daemon missing; under CI that is a failure too).
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lab/lib.sh"
case ":$PATH:" in *:/usr/sbin:*) ;; *) PATH=$PATH:/usr/sbin ;; esac
case ":$PATH:" in *:/sbin:*) ;; *) PATH=$PATH:/sbin ;; esac
export PATH

cannot_run() {
  if [ -n "${CI+set}" ]; then
    echo "FAILED: the scenario cannot run, and CI is set: $*"
    exit 1
  fi
  echo "SKIPPED: the scenario cannot run here: $*"
  exit 77
}

[ $# -eq 2 ] || { echo "usage: $0 IPV6_DEVHOST IPV6MODULE_SO" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || cannot_run "it needs root (network namespaces, mounts)"
missing=
for c in ip unshare nsenter mount radvd rdisc6 dhcp6s dhcp6c ping python3; do
  command -v "$c" >/dev/null 2>&1 || missing="$missing $c"
done
[ -z "$missing" ] || cannot_run "missing commands:$missing (see scripts/install-deps.sh)"

tag=ipv6scn-$$-$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')
namespaces=
work=
router_pid=
cleanup() {
  # A second Ctrl-C while the namespaces are taken down would leave the rest of them behind.
  trap '' INT TERM
  if [ -n "$router_pid" ]; then
    kill -KILL "$router_pid" 2>/dev/null
    wait "$router_pid" 2>/dev/null
  fi
  router_pid=
  lab_teardown
  [ -n "$work" ] && rm -rf "$work"
  work=
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Namespaces that a run killed outright left behind; their run's process is gone.
sweep_stale_namespaces ipv6scn

work=$(mktemp -d /tmp/ipv6-scenario.XXXXXX) || { echo "FAILED: no temporary folder"; exit 1; }
chmod 755 "$work"
lab_build "$tag" 2>"$work/build.err" || cannot_run "cannot build the namespaces: $(head -n1 "$work/build.err")"
lab_ready "$tag" || { echo "FAILED: the links did not come up"; exit 1; }

# The router: its own PID namespace (killall reaches only its processes) and a private /var.
# util-linux's unshare ends its child with it; busybox's (the booted guest's) cannot, and
# there the router's PID namespace ends the daemons with the scenario, its PID 1.
kill_child=
unshare --help 2>&1 | grep -q -- --kill-child && kill_child=--kill-child
# By their paths: busybox's timeout and unshare run a program named like one of its applets
# as that applet (its ip, its sh).
timeout -k 5 720 "$(command -v ip)" netns exec "$tag-r" "$(command -v unshare)" $kill_child \
  -p -f --mount-proc -m "$(command -v sh)" -c 'mount -t tmpfs ipv6-scenario-var /var && mkdir -p /var/run /var/log /var/lib/dhcpv6 &&
    exec python3 "$1/scenario.py" namespaces --isp-ns "$2" --client-ns "$3" --work "$4" \
      --devhost "$5" --module "$6"' \
  sh "$here" "$tag-u" "$tag-c" "$work" "$1" "$2" &
router_pid=$!
wait "$router_pid"
rc=$?
router_pid=
cleanup
left=$(ip netns list 2>/dev/null | grep "^$tag-")
if [ -n "$left" ]; then
  echo "FAIL: namespaces left: $left"
  rc=1
fi
[ "$rc" -eq 0 ] && echo "scenario passed" || echo "scenario FAILED"
[ "$rc" -eq 0 ]
