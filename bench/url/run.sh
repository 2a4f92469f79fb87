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
# One timing of each side is at the mercy of whatever else the core did in
# that half second: the sides take turns for several rounds, and each keeps
# its best rate (the run least disturbed), so both meet the same machine and
# a passing disturbance decides nothing.
rounds=${URL_ROUNDS:-5}
work=$(mktemp -d /tmp/ornave-bench-url.XXXXXX)
trap 'rm -rf "$work"' EXIT
for r in $(seq "$rounds"); do
  taskset -c "$cpu" "$build/bench/url/url_bench" --benchmark_format=csv --benchmark_min_time=0.5 \
    2>/dev/null >"$work/ours$r"
  if command -v node >/dev/null; then
    taskset -c "$cpu" node "$(dirname "$0")/node_url.mjs" "$data" 0.5 >"$work/node$r"
  fi
done
URL_ROUNDS=$rounds URL_ROUNDS_DIR=$work python3 -c '
import csv, glob, os
rows, rate, node = {}, {}, {}
for path in sorted(glob.glob(os.path.join(os.environ["URL_ROUNDS_DIR"], "ours*"))):
    with open(path) as f:
        for r in csv.DictReader(l for l in f if not l.startswith(("Run", "CPU", "Load", "*"))):
            rows[r["name"]] = r
            if r.get("items_per_second"):
                rate[r["name"]] = max(rate.get(r["name"], 0.0), float(r["items_per_second"]))
for path in sorted(glob.glob(os.path.join(os.environ["URL_ROUNDS_DIR"], "node*"))):
    with open(path) as f:
        for l in f:
            if l.strip():
                name, v, count = l.split()
                node[name] = (max(node.get(name, (0.0, 0))[0], float(v)), int(count))
print("best of %s alternating rounds of each side" % os.environ["URL_ROUNDS"])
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
'
