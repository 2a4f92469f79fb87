#!/usr/bin/env bash
# 1,000 concurrent get_account calls through our runtime, then the same 1,000
# requests with curl at the same concurrency, in three alternating rounds,
# against one fake service process on loopback: wall time, CPU time (user +
# system) and peak RSS of each side, the median of the rounds.
# curl's --parallel-max stops at 300, so its 1,000 concurrent requests run in
# four processes of 250 each (their CPU times and peaks added up).
# Then 32 calls at once with 15 MiB answers: resident memory at the peak
# and once they have settled (answer_memory_bench).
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
# Three rounds, each ours and then curl without session reuse, so both
# sides meet the same machine (a bench before this one can leave work behind
# that ends during the first round): the median of each figure. curl with
# its session cache is run once, for reference.
rounds=${ROUNDS:-3}
our_runs=() curl_runs=()
for r in $(seq "$rounds"); do
  ours=$("$BUILD/bench/net/get_account_bench" "$base" "$ca" "$CALLS")
  echo "runtime, round $r: $ours"
  our_runs+=("$(echo "$ours" | sed -n 's/.*wall_ms \([0-9.]*\) cpu_ms \([0-9.]*\) peak_rss_kb \([0-9]*\).*/\1 \2 \3/p')")
  read -r ms ok cpu rss < <(run_curl --no-sessionid)
  echo "curl --no-sessionid, round $r, $procs processes x $PER parallel: calls $CALLS ok $ok wall_ms $ms cpu_ms $cpu peak_rss_kb $rss"
  curl_runs+=("$ms $cpu $rss")
done
read -r ms ok cpu rss < <(run_curl)
echo "curl (session reuse), $procs processes x $PER parallel: calls $CALLS ok $ok wall_ms $ms cpu_ms $cpu peak_rss_kb $rss"
python3 - "$ms" "$cpu" "$rss" "${our_runs[@]}" -- "${curl_runs[@]}" <<'PY'
import statistics, sys
reuse = [float(x) for x in sys.argv[1:4]]
rest = sys.argv[4:]
cut = rest.index('--')
ours = [[float(x) for x in r.split()] for r in rest[:cut]]
curl = [[float(x) for x in r.split()] for r in rest[cut + 1:]]
med = lambda rs, i: statistics.median(r[i] for r in rs)
r = lambda a, b: a / max(1.0, b)
(om, oc, orss), (cm, cc, crss) = [[med(rs, i) for i in range(3)] for rs in (ours, curl)]
print("  medians of %d rounds: runtime wall %.0f ms CPU %.0f ms; curl --no-sessionid wall %.0f ms CPU %.0f ms"
      % (len(ours), om, oc, cm, cc))
print("  ratio runtime/curl --no-sessionid: wall %.2f  CPU %.2f  peak RSS %.2f" % (r(om, cm), r(oc, cc), r(orss, crss)))
print("  ratio runtime/curl (session reuse): wall %.2f  CPU %.2f  peak RSS %.2f"
      % (r(om, reuse[0]), r(oc, reuse[1]), r(orss, reuse[2])))
print("ROW|1,000 concurrent get_account vs curl without session reuse|wall %.0f ms, CPU %.0f ms, RSS %.0f MB|"
      "wall %.0f ms, CPU %.0f ms, RSS %.0f MB (1,000 concurrent)|wall %.2f, CPU %.2f, RSS %.2f|wall <= 1.1, CPU <= 1.3"
      % (om, oc, orss / 1024, cm, cc, crss / 1024, r(om, cm), r(oc, cc), r(orss, crss)))
PY

# 32 calls at once with 15 MiB answers each (get_departments against a fake
# service of its own): the process's resident memory before, at the peak and
# a second after every call has settled, three runs, the medians.
mem_runs=()
for r in 1 2 3; do
  line=$("$BUILD/bench/net/answer_memory_bench" "$BUILD/tests/fake_service/fake_service" 32)
  echo "32 answers of 15 MiB at once, run $r: $line"
  mem_runs+=("$(echo "$line" | sed -n 's/.*rss_before_mb \([0-9]*\) rss_peak_mb \([0-9]*\) rss_after_mb \([0-9]*\).*/\1 \2 \3/p')")
done
python3 - "${mem_runs[@]}" <<'PY'
import statistics, sys
runs = [[float(x) for x in r.split()] for r in sys.argv[1:]]
before, peak, after = [statistics.median(r[i] for r in runs) for i in range(3)]
print("ROW|32 answers of 15 MiB at once: peak RSS / RSS after settling|%.0f / %.0f MB|%.0f MB before|%.0f / +%.0f MB|"
      "peak < 1024 MB, after <= before + 100 MB" % (peak, after, before, peak, after - before))
PY
