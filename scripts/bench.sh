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

python3 - "$WORK/bench.json" "$WORK/wrk.txt" "$MACHINE" "$WRK_SECONDS" <<'EOF'
import json
import re
import sys

bench_path, wrk_path, machine, wrk_seconds = sys.argv[1:5]
with open(bench_path) as f:
    runs = json.load(f)["benchmarks"]

# Medians of the repetitions (a run of one repetition has no aggregates: take it as it is).
rows = {}
for run in runs:
    if run.get("error_occurred"):
        rows[run["run_name"]] = {"error": run.get("error_message", "failed")}
        continue
    if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
        continue
    rows[run["run_name"].replace("/real_time", "")] = run


def us(value):
    return "%.1f" % value if value < 1000 else "{:,.0f}".format(value)


print("Machine: %s." % machine)
print()
print("| Benchmark | Handler (µs) | Floor (µs) | Handler/floor | Goal | Met |")
print("|---|---:|---:|---:|---|---|")
growth = {}
for name, run in rows.items():
    if name == "Cfg_NoTables" or "error" in run:
        if "error" in run:
            print("| %s | skipped: %s | | | | |" % (name, run["error"]))
        continue
    time_us = run["real_time"]
    floor = run.get("floor_us", 0)
    ratio = run.get("ratio", 0)
    goal, met = "", ""
    kind = name.split("/")[0]
    if kind.endswith("_Kernel"):
        goal = "≤ 2.0"
        met = "yes" if ratio <= 2.0 else "no"
        if kind.startswith("Release"):
            met += " (%d shell commands; with them in the floor: %.2f)" % (
                run["commands"], run["ratio_cmd"])
    if kind.endswith("_File"):
        growth.setdefault(kind, {})[int(name.split("/")[1])] = time_us
    print("| %s | %s | %s | %.2f | %s | %s |" % (name, us(time_us), us(floor), ratio, goal, met))

for kind, sizes in growth.items():
    if 1000 in sizes and 100000 in sizes:
        factor = sizes[100000] / sizes[1000]
        print("| %s 100,000 / 1,000 lines | | | %.1f× | ≤ 120× | %s |" % (
            kind, factor, "yes" if factor <= 120 else "no"))

if "Cfg_NoTables" in rows and "error" not in rows["Cfg_NoTables"]:
    print("| Cfg_NoTables (the reply without a table search) | %s | | | | |" % us(
        rows["Cfg_NoTables"]["real_time"]))

wrk = open(wrk_path).read()
rate = re.search(r"Requests/sec:\s+([0-9.]+)", wrk)
bad = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", wrk)
sim = rows.get("Status_Sim")
if rate and sim and "error" not in sim:
    per_request = 1e6 / float(rate.group(1))
    factor = per_request / sim["real_time"]
    note = "yes" if factor <= 3 else "no"
    if bad:
        note += " (%s non-2xx replies)" % bad.group(1)
    print("| HTTP getIPv6Status, wrk 1 connection %s s: %.0f req/s | %s | %s (in process, Status_Sim) | %.2f | ≤ 3.0 | %s |" % (
        wrk_seconds, float(rate.group(1)), us(per_request), us(sim["real_time"]), factor, note))
else:
    print("| HTTP getIPv6Status | skipped | | | ≤ 3.0 | |")
EOF
