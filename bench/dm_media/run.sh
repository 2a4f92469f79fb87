#!/usr/bin/env bash
# Media route figures: a medium (50 MB unless MEDIA_BENCH_MB says otherwise)
# fetched through the loopback media route vs straight from the fake service
# with curl, the time to first byte of a ranged request on both roads, and the
# route process's peak memory while the medium passes through it.
# The service and the route run as two processes, so the route's memory is
# its own.
set -euo pipefail
B=${ORNAVE_BENCH_BUILD:-build/bench}/bench/dm_media
MB=${MEDIA_BENCH_MB:-50}
RUNS=${MEDIA_BENCH_RUNS:-3}
tmp=$(mktemp -d)
pids=()
cleanup() {
  exec 7>&- 8>&- 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

wait_for() {  # file key -> value
  for _ in $(seq 100); do
    v=$(sed -n "s/^$2=//p" "$1" 2>/dev/null | head -1)
    [ -n "$v" ] && { echo "$v"; return; }
    sleep 0.1
  done
  echo "no $2 in $1" >&2; exit 1
}

mkfifo "$tmp/svc_in" "$tmp/route_in"
"$B/dm_media_bench_service" "$MB" <"$tmp/svc_in" >"$tmp/svc_out" & pids+=($!)
exec 7>"$tmp/svc_in"
SERVICE=$(wait_for "$tmp/svc_out" service)
CA=$(wait_for "$tmp/svc_out" ca)
"$B/dm_media_bench_route" "$SERVICE" "$CA" <"$tmp/route_in" >"$tmp/route_out" & ROUTE_PID=$!; pids+=($ROUTE_PID)
exec 8>"$tmp/route_in"
ROUTE=$(wait_for "$tmp/route_out" route)

direct() { curl -s -o /dev/null --cacert "$CA" -H 'Authorization: Bearer bench' -H 'X-Workspace-Id: ws' "$@" "$SERVICE/api/dm/messages/image?msg=m1"; }
routed() { curl -s -o /dev/null "$@" "${ROUTE}m1"; }
best() {  # command... -> the smallest of RUNS figures printed by -w
  local b=""
  for _ in $(seq "$RUNS"); do
    v=$("$@")
    if [ -z "$b" ] || awk "BEGIN{exit !($v < $b)}"; then b=$v; fi
  done
  echo "$b"
}
rss_kb() { sed -n "s/^$1:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$ROUTE_PID/status"; }

routed -w '' >/dev/null  # warm the route's connection to the service
t_direct=$(best direct -w '%{time_total}')
t_route=$(best routed -w '%{time_total}')
SIZE=$((MB * 1024 * 1024))
MID=$((SIZE / 2))
range="Range: bytes=$MID-$((MID + 65535))"
ttfb_direct=$(best direct -H "$range" -w '%{time_starttransfer}')
ttfb_route=$(best routed -H "$range" -w '%{time_starttransfer}')
ttfb_route_whole=$(best routed -H 'Range: bytes=0-' -w '%{time_starttransfer}')

base_kb=$(rss_kb VmRSS)
echo 5 >"/proc/$ROUTE_PID/clear_refs" 2>/dev/null || true  # restart the peak count
routed -w '' >/dev/null
peak_kb=$(rss_kb VmHWM)

awk -v mb="$MB" -v td="$t_direct" -v tr="$t_route" -v fd="$ttfb_direct" -v fr="$ttfb_route" -v fw="$ttfb_route_whole" \
    -v base="$base_kb" -v peak="$peak_kb" 'BEGIN {
  printf "media %d MB direct (curl, fake service): %.3f s  %.0f MB/s\n", mb, td, mb / td
  printf "media %d MB through the loopback route:  %.3f s  %.0f MB/s\n", mb, tr, mb / tr
  printf "ratio route/direct time: %.2f\n", tr / td
  printf "TTFB 64 KiB range at the middle: direct %.1f ms, route %.1f ms\n", fd * 1000, fr * 1000
  printf "TTFB bytes=0- (whole medium buffered first): route %.1f ms\n", fw * 1000
  printf "route process RSS: %.1f MB at rest, peak %.1f MB while serving %d MB (+%.1f MB)\n", base / 1024, peak / 1024, mb, (peak - base) / 1024
}'
