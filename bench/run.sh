#!/usr/bin/env bash
# Builds the benchmarks (release, no sanitizers) and runs every area's
# bench/<area>/run.sh, which prints its figures and ratios. An area that fails
# is reported and the others still run; the closing table gives one line per
# figure the areas reported (ours, reference, ratio, goal), with the load
# average before and after. Exits non-zero when an area failed.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
BUILD=build/bench
bash bench/configure.sh "$BUILD" >/dev/null || exit 1
cmake --build "$BUILD" || exit 1
export ORNAVE_BENCH_BUILD=$PWD/$BUILD
source tests/ci/services.sh
ci_services_start || exit 1

out=$(mktemp /tmp/ornave-bench-run.XXXXXX)
# The services' own EXIT trap is replaced here, so it is called from this one.
trap 'rm -f "$out"; ci_services_stop' EXIT
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
failed=()
for area in bench/*/run.sh; do
  [ -f "$area" ] || continue
  name=${area%/run.sh}
  echo "== $name"
  bash "$area" "$@" 2>&1 | tee -a "$out" | grep --line-buffered -v '^ROW|'
  rc=${PIPESTATUS[0]}
  [ "$rc" -eq 0 ] || { failed+=("${name#bench/}"); echo "!! $name failed (exit $rc)"; }
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo
echo "== summary (load average $load_before before, $load_after after; $(nproc) CPUs)"
python3 - "$out" <<'PY'
import sys
order = [
    "RSS host + WebKit children vs the bare host",
    "exec -> first paint vs bare host",
    "1,000 concurrent async bridge calls",
    "sync bridge round trip, median / p99 of single calls",
    "media, 50 MB through the loopback route vs curl direct",
    "1,000 concurrent get_account vs curl without session reuse",
    "32 answers of 15 MiB at once: peak RSS / RSS after settling",
    "reveal of a 20,000-character streamed reply vs the floor",
    "redraw of a 2,000-message thread, patch vs innerHTML (unchanged / one added at the end / at the start, with layout)",
    "redraw of a 500-conversation list, patch vs innerHTML (unchanged / one added at the end / at the start, with layout)",
    "URL parsing vs Node's built-in URL (same inputs, one core)",
    "update check, 100 MB vs openssl dgst -sha256 + minisign -V",
]
rows = {}
for line in open(sys.argv[1], errors="replace"):
    if line.startswith("ROW|"):
        parts = line.rstrip("\n").split("|")
        rows[parts[1]] = parts[2:]
for key in order + [k for k in rows if k not in order]:
    r = rows.get(key)
    if not r:
        print(f"- {key}: no figure (its area failed)")
        continue
    ours, ref, ratio, goal = (r + ["", "", "", ""])[:4]
    print(f"- {key}\n    ours {ours}\n    reference {ref}\n    ratio {ratio}   goal {goal}")
PY
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed areas: ${failed[*]}"
  exit 1
fi
