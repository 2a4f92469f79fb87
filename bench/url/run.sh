#!/usr/bin/env bash
# URL parse + serialise throughput (URLs per second) over the URL Standard's
# absolute test inputs; prints each figure and the cost of IDNA hosts relative
# to plain ASCII input. Needs bench/run.sh's build (ORNAVE_BENCH_BUILD).
set -euo pipefail
build=${ORNAVE_BENCH_BUILD:?run through bench/run.sh}
out=$("$build/bench/url/url_bench" --benchmark_format=csv --benchmark_min_time=0.5 2>/dev/null)
echo "$out" | python3 -c '
import csv, sys
rows = {r["name"]: r for r in csv.DictReader(l for l in sys.stdin if not l.startswith(("Run", "CPU", "Load", "*")))}
rate = {n: float(r["items_per_second"]) for n, r in rows.items() if r.get("items_per_second")}
for n, v in rate.items():
    print(f"{n:32s} {v/1e6:8.2f} M URLs/s  ({1e9/v:7.0f} ns per URL)")
a, u = rate.get("BM_AsciiInputs"), rate.get("BM_NonAsciiOrPercentInputs")
if a and u:
    print(f"ratio ASCII / non-ASCII-or-percent inputs: {a/u:.2f}")
'
