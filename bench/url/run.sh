#!/usr/bin/env bash
# URL parse + serialise throughput (URLs per second) over the URL Standard's
# absolute test inputs, against Node's built-in URL on the same inputs, both
# pinned to the same core. Goal: ours / Node >= 1.0 on the valid inputs and
# on a typical link. Also prints the cost of IDNA hosts relative to plain
# ASCII input. Needs bench/run.sh's build (ORNAVE_BENCH_BUILD).
set -euo pipefail
build=${ORNAVE_BENCH_BUILD:?run through bench/run.sh}
cpu=${BENCH_CPU:-$(( $(nproc) - 1 ))}
data=$(sed -n 's/^ORNAVE_WPT_URL_DIR:PATH=//p' "$build/CMakeCache.txt")
# Every figure here is taken over the URL Standard's inputs; without them
# (a clone with no shared/testdata/wpt-url beside it) there is nothing to
# measure, and the other areas still run.
if [ ! -f "$data/urltestdata.json" ]; then
  echo "URL parsing: no figure: the URL Standard's test data is not at ${data:-(unset)}"
  exit 0
fi
ours=$(taskset -c "$cpu" "$build/bench/url/url_bench" --benchmark_format=csv --benchmark_min_time=0.5 2>/dev/null)
node=""
if command -v node >/dev/null; then
  node=$(taskset -c "$cpu" node "$(dirname "$0")/node_url.mjs" "$data" 0.5)
fi
NODE_RATES=$node python3 -c '
import csv, os, sys
rows = {r["name"]: r for r in csv.DictReader(l for l in sys.stdin if not l.startswith(("Run", "CPU", "Load", "*")))}
rate = {n: float(r["items_per_second"]) for n, r in rows.items() if r.get("items_per_second")}
node = {l.split()[0]: (float(l.split()[1]), int(l.split()[2])) for l in os.environ["NODE_RATES"].splitlines() if l.strip()}
for n, v in rate.items():
    print(f"{n:32s} {v/1e6:8.2f} M URLs/s  ({1e9/v:7.0f} ns per URL)")
a, u = rate.get("BM_AsciiInputs"), rate.get("BM_NonAsciiOrPercentInputs")
if a and u:
    print(f"ratio ASCII / non-ASCII-or-percent inputs: {a/u:.2f}")
ratios = {}
for n, label in (("BM_ValidAbsoluteCases", "valid absolute cases"), ("BM_TypicalLink", "typical link")):
    if n not in node or n not in rate:
        print(f"URL parsing vs Node URL, {label}: no reference (node missing)")
        continue
    ref, count = node[n]
    mine = int(float(rows[n].get("inputs") or 0))
    same = "" if mine == count else f"  (input counts differ: ours {mine}, Node {count})"
    print(f"URL parsing vs Node URL, {label}: ours {rate[n]/1e6:.2f} M/s  Node {ref/1e6:.2f} M/s  "
          f"ratio {rate[n]/ref:.2f} (goal >= 1.0, one core){same}")
    ratios[label] = (rate[n], ref)
if len(ratios) == 2:
    (va, ra), (vt, rt) = ratios["valid absolute cases"], ratios["typical link"]
    print(f"ROW|URL parsing vs Node\u0027s built-in URL (same inputs, one core)|{va/1e6:.2f} M/s, typical link {vt/1e6:.2f} M/s|"
          f"Node {ra/1e6:.2f} M/s, typical link {rt/1e6:.2f} M/s|{va/ra:.2f} (typical link {vt/rt:.2f})|>= 1.0 on both")
' <<<"$ours"
