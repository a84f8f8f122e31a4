#!/usr/bin/env python3
"""The benchmark's report: one Markdown table from Google Benchmark's JSON output and wrk's text.

Usage: report.py BENCH.json WRK.txt MACHINE WRK_SECONDS (run by scripts/bench.sh)
"""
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
