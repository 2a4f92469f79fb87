#!/usr/bin/env bash
# 1,000 concurrent get_account calls through our runtime, then the same 1,000
# requests with curl at the same concurrency, against one fake service process
# on loopback: wall time, CPU time (user + system) and peak RSS of each side.
# curl's --parallel-max stops at 300, so its 1,000 concurrent requests run in
# four processes of 250 each (their CPU times and peaks added up).
set -euo pipefail
BUILD=${ORNAVE_BENCH_BUILD:-build/bench}
CALLS=${CALLS:-1000}
PER=250
work=$(mktemp -d /tmp/ornave-bench-net.XXXXXX)
fifo=$work/ctl
mkfifo "$fifo"
ulimit -n "$(ulimit -Hn)"
"$BUILD/tests/fake_service/fake_service" --profile auth <"$fifo" >"$work/ready" &
svc=$!
exec 9>"$fifo"  # the service runs until this is closed
cleanup() { exec 9>&-; wait "$svc" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
for _ in $(seq 200); do [ -s "$work/ready" ] && break; sleep 0.02; done
base=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["base_url"])' "$work/ready")
ca=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["ca_file"])' "$work/ready")

ours=$("$BUILD/bench/net/get_account_bench" "$base" "$ca" "$CALLS")
echo "runtime: $ours"

procs=$(( (CALLS + PER - 1) / PER ))
for p in $(seq "$procs"); do
  n=$(( p < procs ? PER : CALLS - PER * (procs - 1) ))
  for _ in $(seq "$n"); do printf 'url = "%s/api/me"\noutput = "/dev/null"\n' "$base"; done >"$work/urls$p"
done
# curl shares one TLS session cache among its transfers; each of our calls has
# a client of its own (no state spans calls), so the fair twin turns that off.
run_curl() {  # extra curl options -> "wall_ms ok cpu_ms peak_rss_kb"
  local t0 t1 pids=()
  t0=$(date +%s%N)
  for p in $(seq "$procs"); do
    /usr/bin/time -f '%U %S %M' -o "$work/time$p" \
      curl --parallel --parallel-max "$PER" --parallel-immediate -s --cacert "$ca" -H "Authorization: Bearer jwt-kim" \
      -w '%{http_code}\n' "$@" --config "$work/urls$p" >"$work/codes$p" 2>/dev/null &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || true; done
  t1=$(date +%s%N)
  local ok cpu rss
  ok=$(cat "$work"/codes* | grep -c '^200$' || true)
  read -r cpu rss < <(cat "$work"/time* | awk '{ cpu += ($1 + $2) * 1000; rss += $3 } END { printf "%.0f %d\n", cpu, rss }')
  echo "$(( (t1 - t0) / 1000000 )) $ok $cpu $rss"
}
read -r our_ms our_cpu our_rss < <(echo "$ours" | sed -n 's/.*wall_ms \([0-9.]*\) cpu_ms \([0-9.]*\) peak_rss_kb \([0-9]*\).*/\1 \2 \3/p')
for variant in "--no-sessionid" ""; do
  read -r ms ok cpu rss < <(run_curl $variant)
  label=${variant:-(session reuse)}
  echo "curl $label, $procs processes x $PER parallel: calls $CALLS ok $ok wall_ms $ms cpu_ms $cpu peak_rss_kb $rss"
  python3 - "$our_ms" "$ms" "$our_cpu" "$cpu" "$our_rss" "$rss" "$label" <<'PY'
import sys
om, cm, oc, cc, orss, crss, label = sys.argv[1:]
r = lambda a, b: float(a) / max(1.0, float(b))
print("  ratio runtime/curl %s: wall %.2f  CPU %.2f  peak RSS %.2f" % (label, r(om, cm), r(oc, cc), r(orss, crss)))
if label == "--no-sessionid":
    print("ROW|1,000 concurrent get_account vs curl without session reuse|wall %.0f ms, CPU %.0f ms, RSS %.0f MB|"
          "wall %.0f ms, CPU %.0f ms, RSS %.0f MB (1,000 concurrent)|wall %.2f, CPU %.2f, RSS %.2f|wall <= 1.1, CPU <= 1.3"
          % (float(om), float(oc), float(orss) / 1024, float(cm), float(cc), float(crss) / 1024,
             r(om, cm), r(oc, cc), r(orss, crss)))
PY
done
