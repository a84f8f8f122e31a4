#!/bin/sh
# run.sh --lab as its user meets it: scripts/lab.sh builds the lab, its pages answer on the
# address it prints, and a SIGTERM to it (a service manager's stop, a `kill`) takes the lab down
# as Ctrl-C does: the daemons and the router's host end, and the namespaces, the link from this
# machine and the work folder are gone.
#
# Usage: lab_test.sh IPV6_DEVHOST IPV6MODULE_SO
# Exits 0 when every check passes, 1 when one fails, 77 when it cannot run here (not root, no
# namespaces, a daemon missing; under CI that is a failure too).
set -u
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
. "$src/scripts/lab/lib.sh"
case ":$PATH:" in *:/usr/sbin:*) ;; *) PATH=$PATH:/usr/sbin ;; esac
case ":$PATH:" in *:/sbin:*) ;; *) PATH=$PATH:/sbin ;; esac
export PATH

cannot_run() {
  if [ -n "${CI+set}" ]; then
    echo "FAILED: the lab cannot run, and CI is set: $*"
    exit 1
  fi
  echo "SKIPPED: the lab cannot run here: $*"
  exit 77
}

[ $# -eq 2 ] || { echo "usage: $0 IPV6_DEVHOST IPV6MODULE_SO" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || cannot_run "it needs root (network namespaces, mounts)"
missing=
for c in ip unshare nsenter mount radvd rdisc6 dhcp6s dhcp6c python3 curl; do
  command -v "$c" >/dev/null 2>&1 || missing="$missing $c"
done
[ -z "$missing" ] || cannot_run "missing commands:$missing (see scripts/install-deps.sh)"
ip netns add "ipv6labtest-$$" 2>/dev/null || cannot_run "cannot make a network namespace"
ip netns del "ipv6labtest-$$"

failures=0
ok() { echo "ok: $*"; }
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

out=$(mktemp /tmp/ipv6-lab-test.XXXXXX) || exit 1
lab=
# What the lab would have taken down itself, had it ended on the signal: left here only when
# this test failed.
leftovers() {
  [ -n "$lab" ] || return 0
  if alive "$lab"; then
    kill -KILL "$lab" 2>/dev/null
    wait "$lab" 2>/dev/null
  fi
  # shellcheck disable=SC2034 # the list lab_teardown takes down
  namespaces="ipv6lab-$lab-r ipv6lab-$lab-u ipv6lab-$lab-c"
  lab_teardown
  ip link del "v6lab$lab" 2>/dev/null
  work=$(sed -n 's|^  router.s log: \(/tmp/ipv6-lab\.[A-Za-z0-9]*\)/devhost\.log$|\1|p' "$out")
  [ -n "$work" ] && rm -rf "$work"
  lab=
}
cleanup() {
  trap '' INT TERM
  leftovers
  rm -f "$out"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

sh "$src/scripts/lab.sh" "$1" "$2" 8080 >"$out" 2>&1 </dev/null &
lab=$!

started() { grep -q '^The router in a lab: http://' "$out"; }
if wait_until 120 started; then
  ok "the lab started: $(grep '^The router in a lab' "$out")"
else
  fail "no 'The router in a lab' line within 120 s"
  sed 's/^/  | /' "$out" | tail -n 30
  exit 1
fi
url=$(sed -n 's|^The router in a lab: \(http://[0-9.]*:[0-9]*/\) .*|\1|p' "$out")
work=$(sed -n 's|^  router.s log: \(/tmp/ipv6-lab\.[A-Za-z0-9]*\)/devhost\.log$|\1|p' "$out")
answer=$(curl -s -m 20 -o /dev/null -w '%{http_code}' "${url}api/getIPv6Status")
if [ "$answer" = 200 ]; then
  ok "getIPv6Status answers 200 on $url"
else
  fail "getIPv6Status on $url answered '$answer'"
fi
if ip netns list | grep -q "^ipv6lab-$lab-r"; then
  ok "the router's namespace ipv6lab-$lab-r stands"
else
  fail "no namespace ipv6lab-$lab-r while the lab runs"
fi
router_host=$(for p in $(ip netns pids "ipv6lab-$lab-r"); do
  [ "$(cat "/proc/$p/comm" 2>/dev/null)" = ipv6-devhost ] && echo "$p"
done)
if [ -n "$router_host" ]; then
  ok "the router's host runs (pid $router_host)"
else
  fail "no ipv6-devhost in the router's namespace"
fi

kill -TERM "$lab"
stopped() { ! alive "$lab"; }
if wait_until 30 stopped; then
  ok "scripts/lab.sh ended within 30 s of a SIGTERM"
  wait "$lab" 2>/dev/null
  lab_pid=$lab
  lab=
else
  fail "scripts/lab.sh still runs 30 s after a SIGTERM"
  lab_pid=$lab
fi
if tail -n 1 "$out" | grep -qx "lab taken down"; then
  ok "its last line is 'lab taken down'"
else
  fail "its last line is '$(tail -n 1 "$out")', not 'lab taken down'"
fi
left=$(ip netns list 2>/dev/null | grep "^ipv6lab-$lab_pid-")
if [ -z "$left" ]; then ok "no namespace of the lab is left"; else fail "namespaces left: $left"; fi
if ip link show "v6lab$lab_pid" >/dev/null 2>&1; then
  fail "the link v6lab$lab_pid is left"
else
  ok "the link from this machine is gone"
fi
if [ -n "$work" ] && [ ! -e "$work" ]; then
  ok "the work folder $work is gone"
else
  fail "the work folder '$work' is left"
fi
for p in $router_host; do
  alive "$p" && fail "the router's host (pid $p) still runs"
done

if [ "$failures" -ne 0 ]; then
  sed 's/^/  | /' "$out" | tail -n 30
  echo "lab: $failures FAILED"
  exit 1
fi
echo "lab passed"
