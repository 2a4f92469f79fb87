#!/usr/bin/env bash
# 1,000 concurrent get_account calls through our runtime, then the same 1,000
# requests with curl --parallel, against one fake service process on loopback.
set -euo pipefail
BUILD=${ORNAVE_BENCH_BUILD:-build/bench}
CALLS=${CALLS:-1000}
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

for _ in $(seq "$CALLS"); do printf 'url = "%s/api/me"\noutput = "/dev/null"\n' "$base"; done >"$work/urls"
# curl shares one TLS session cache among its transfers; each of our calls has
# a client of its own (no state spans calls), so the fair twin turns that off.
run_curl() {
  local t0 t1 ok
  t0=$(date +%s%N)
  curl --parallel --parallel-max "$CALLS" --parallel-immediate -s --cacert "$ca" -H "Authorization: Bearer jwt-kim" \
    -w '%{http_code}\n' "$@" --config "$work/urls" 2>/dev/null >"$work/codes"
  t1=$(date +%s%N)
  ok=$(grep -c '^200$' "$work/codes" || true)
  echo "$(( (t1 - t0) / 1000000 )) $ok"
}
ours_ms=$(echo "$ours" | sed -n 's/.*wall_ms \([0-9.]*\).*/\1/p')
for variant in "" "--no-sessionid"; do
  read -r ms ok < <(run_curl $variant)
  echo "curl --parallel ${variant:-(session reuse)}: calls $CALLS ok $ok wall_ms $ms (one thread)"
  python3 -c 'import sys; print("  ratio runtime/curl wall time: %.2f" % (float(sys.argv[1]) / max(1.0, float(sys.argv[2]))))' "$ours_ms" "$ms"
done
