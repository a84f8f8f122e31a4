#!/bin/sh
# Measures the readouts and the address release against the floor (bench/), and getIPv6Status
# through the development host over HTTP with wrk; prints one Markdown table.
#
#   scripts/bench.sh            the whole run (about three minutes)
#   WRK_SECONDS=30 scripts/bench.sh
#
# The kernel-table benchmarks need root (a network namespace); without it they are skipped
# and said to be. The table goes to standard output, everything else to standard error.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build-bench
WRK_SECONDS=${WRK_SECONDS:-10}
REPETITIONS=${BENCH_REPETITIONS:-3}

"$ROOT/scripts/install-deps.sh" >&2
"$ROOT/scripts/install-bench-deps.sh" >&2

# RelWithDebInfo, the project's own build type: the bench targets set -O2 themselves, and the
# host is measured as it is built for use.
(cd "$ROOT" && cmake --preset bench && cmake --build --preset bench) >&2

WORK=$(mktemp -d /tmp/ipv6-bench-run-XXXXXX)
NETNS=ipv6-bench-$$
HOST_PID=""
cleanup() {
  if [ -n "$HOST_PID" ]; then
    kill "$HOST_PID" 2>/dev/null || true
    wait "$HOST_PID" 2>/dev/null || true
  fi
  # The benchmark removes its namespace itself; this is for a run that was interrupted.
  if ip netns list 2>/dev/null | grep -qw "$NETNS"; then ip netns del "$NETNS" || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== in-process benchmarks" >&2
IPV6_BENCH_NETNS=$NETNS "$BUILD/bench/ipv6_bench" \
  --benchmark_repetitions="$REPETITIONS" --benchmark_report_aggregates_only=true \
  --benchmark_out="$WORK/bench.json" --benchmark_out_format=json >&2

echo "== getIPv6Status over HTTP" >&2
HOST_BIN=$BUILD/host/ipv6-devhost
: >"$WORK/wrk.txt"
if [ -x "$HOST_BIN" ]; then
  PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  URL=http://127.0.0.1:$PORT/api/getIPv6Status
  "$HOST_BIN" serve --store "$WORK/host/store.json" --listen "127.0.0.1:$PORT" --reset \
    >"$WORK/host.log" 2>&1 &
  HOST_PID=$!
  up=""
  for _ in $(seq 1 100); do
    if curl -sf -o /dev/null "$URL"; then up=1; break; fi
    sleep 0.1
  done
  if [ -n "$up" ]; then
    # One connection: each request waits for the one before, so 1/rate is the time per request.
    wrk -t1 -c1 -d"${WRK_SECONDS}s" --timeout 5s "$URL" | tee "$WORK/wrk.txt" >&2
  else
    echo "the development host did not answer on $URL; see its log:" >&2
    cat "$WORK/host.log" >&2
  fi
  kill "$HOST_PID" 2>/dev/null || true
  wait "$HOST_PID" 2>/dev/null || true
  HOST_PID=""
else
  echo "no development host at $HOST_BIN: the HTTP figure is skipped" >&2
fi

CPU=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')
MACHINE="$(nproc) CPUs, $CPU, Linux $(uname -r)"

python3 "$ROOT/bench/report.py" "$WORK/bench.json" "$WORK/wrk.txt" "$MACHINE" "$WRK_SECONDS"
