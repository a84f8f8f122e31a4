#!/bin/sh
# The booted MIPS system stage: cross-builds the module, its unit and dlopen tests and the
# development host with its tests (the mips-system preset), makes a guest of Debian's mipsel
# kernel and packages (emulator/build-guest.sh), boots two of it in qemu-system-mipsel side by
# side and runs in them the unit tests, the dlopen test on the stripped module and the host's
# tests; then the module through the host on the guest's own kernel, from this machine through
# a forwarded loopback port, the live scenario in namespaces of the guest's kernel, and the
# browser tests against the pages the guest serves (tests/guest/system_test.py, which boots the
# guests with emulator/guest.py).
# Stops at a time limit (IPV6_MIPS_SYSTEM_TIME_LIMIT seconds, default 1800) and prints its timings.
set -eu
cd "$(dirname "$0")/.."

started=$(date +%s)
guest=build-mips-system/guest
./scripts/install-mips-system-deps.sh
# The pages' libraries go into the image; the browser tests run here.
./scripts/install-web-deps.sh >/dev/null

driver=
# The driver stops qemu on every path of its own, and qemu dies with it; this is for a stage
# that is itself interrupted, and for a qemu that outlived its driver all the same.
stop() {
  if [ -n "$driver" ]; then
    kill "$driver" 2>/dev/null || true
    wait "$driver" 2>/dev/null || true
  fi
  for pidfile in "$guest"/qemu-*.pid; do
    [ -e "$pidfile" ] || continue
    qemu=$(cat "$pidfile" 2>/dev/null || true)
    if [ -n "$qemu" ] && [ "$(cat "/proc/$qemu/comm" 2>/dev/null)" = qemu-system-mip ]; then
      kill -KILL "$qemu" 2>/dev/null || true
    fi
    rm -f "$pidfile"
  done
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

./emulator/build-guest.sh
prepared=$(date +%s)

python3 tests/guest/system_test.py "$guest" --time-limit "${IPV6_MIPS_SYSTEM_TIME_LIMIT:-1800}" \
  --web-tests tests/web &
driver=$!
status=0
wait "$driver" || status=$?
driver=
echo "mips-system: packages, cross build and image $((prepared - started)) s; whole stage $(($(date +%s) - started)) s"
exit "$status"
