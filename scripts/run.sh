#!/bin/sh
# Sets up a fresh Debian machine, builds, and starts the development host on the simulated
# router. Options go to `ipv6-devhost serve` (for example --listen 127.0.0.1:9000, --reset).
# The store and the router copy live in .devhost/ of the repository; saves survive restarts.
#
# `run.sh --mips [--port PORT]` is the router in an emulator instead: it boots the booted MIPS
# system (emulator/) and serves the pages from the development host in it, on the guest's own
# kernel, on http://127.0.0.1:8080/ (or PORT); Ctrl-C powers the guest off. Its store lives in
# the guest's memory and starts afresh at each boot.
#
# `run.sh --lab [--port PORT]` (root) is the router in a small network of namespaces on this
# machine instead (scripts/lab.sh): an ISP end of real daemons, the router, a LAN client; the
# pages are served from the router, and Ctrl-C (or a SIGTERM) takes it all down.
#
# `run.sh --help` prints every mode and option, and does nothing else.
set -eu
cd "$(dirname "$0")/.."

usage() {
  cat <<'END'
usage: ./scripts/run.sh [--listen ADDR:PORT] [--reset] [other options of ipv6-devhost serve]
       sudo ./scripts/run.sh --lab [--port PORT]
       ./scripts/run.sh --mips [--port PORT]
       ./scripts/run.sh --help

Installs what is missing, builds, and serves the IPv6 pages until Ctrl-C.

modes:
  (none)                the simulated router (sim/, copied to .devhost/root/, the store in
                        .devhost/store.json; saves survive restarts): http://127.0.0.1:8080/
  --lab [--port PORT]   (root) the router in a small network of namespaces on this machine:
                        an ISP end of real daemons, the router with router/init.sh, a LAN
                        client; the pages on http://10.254.N.2:PORT/ (8080 without --port);
                        Ctrl-C takes it all down
  --mips [--port PORT]  the router in an emulator: a booted 32-bit MIPS Linux in
                        qemu-system-mipsel, the pages on http://127.0.0.1:PORT/ (8080 without
                        --port); Ctrl-C powers the guest off; its store starts afresh at each
                        boot; an ISP end in the guest answers PPPoE on its WAN (user
                        home@isp.example, password isp-pass)
  --help, -h            this text

options of the simulated router (given to ipv6-devhost serve):
  --listen ADDR:PORT    where to serve (default 127.0.0.1:8080; [ADDR6]:PORT for IPv6; port 0
                        picks a free one, which the host's "serving" line names)
  --reset               start afresh: the factory defaults and a new copy of sim/
  --store FILE, --root DIR, --module PATH, --init-script PATH, --web DIR
                        see host/README.md ("Commands and options")
END
}

case "${1:-}" in
  --help | -h)
    usage
    exit 0
    ;;
esac

# port_option MODE ARGS...: the --port PORT that --mips and --lab take (8080 without it), in $port.
port_option() {
  mode=$1
  shift
  port=8080
  if [ "${1:-}" = --port ] && [ $# -ge 2 ]; then
    port=$2
    shift 2
  fi
  if [ $# -ne 0 ]; then
    echo "usage: $0 --$mode [--port PORT]" >&2
    exit 2
  fi
}

if [ "${1:-}" = --mips ]; then
  shift
  port_option mips "$@"
  ./scripts/install-deps.sh
  ./scripts/install-web-deps.sh --pages
  ./scripts/install-mips-system-deps.sh
  ./emulator/build-guest.sh
  echo "Booting the MIPS system; the pages follow on http://127.0.0.1:$port/."
  exec python3 emulator/guest.py serve build-mips-system/guest --port "$port"
fi

if [ "${1:-}" = --lab ]; then
  shift
  port_option lab "$@"
  if [ "$(id -u)" -ne 0 ]; then
    echo "run.sh --lab needs root: it builds network namespaces and mounts" >&2
    exit 2
  fi
  ./scripts/install-deps.sh
  ./scripts/install-web-deps.sh --pages
  cmake --preset native >/dev/null
  cmake --build --preset native -j "$(nproc 2>/dev/null || echo 2)" --target ipv6-devhost
  exec ./scripts/lab.sh "$(pwd)/build/host/ipv6-devhost" "$(pwd)/build/ipv6module.so" "$port"
fi

./scripts/install-deps.sh
# The pages load their address parser from web/node_modules/.
./scripts/install-web-deps.sh --pages

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" --target ipv6-devhost

echo "Starting the development host; open the address it prints (http://127.0.0.1:8080/ by default)."
exec build/host/ipv6-devhost serve "$@"
