#!/usr/bin/env bash
# Media route figures: a medium (50 MB unless MEDIA_BENCH_MB says otherwise)
# fetched through the loopback media route vs straight from the fake service
# with curl, the time to first byte of ranged requests on both roads (each the
# second request of one curl run, so on a warm connection: the first pays
# curl's connect and handshake), and the route process's CPU time and peak
# memory while the medium passes through it.
# The service and the route run as two processes, so the route's memory is
# its own.
set -euo pipefail
B=${ORNAVE_BENCH_BUILD:-build/bench}/bench/dm_media
MB=${MEDIA_BENCH_MB:-50}
RUNS=${MEDIA_BENCH_RUNS:-3}
tmp=$(mktemp -d /tmp/ornave-bench-media.XXXXXX)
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
cpu_ms() { awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) * 1000 / hz }' "/proc/$ROUTE_PID/stat"; }
# The second of two requests in one curl run: the connection is warm.
warm() { "$@" | tail -n 1; }

# Memory and CPU first, on the route's first medium: once a medium has passed,
# the allocator keeps what it held, and the resting figure would include it.
# A one-byte request goes before it, as the host's own service requests go
# before any medium: the first HTTPS request of a process maps the TLS
# libraries' code and sets up their state once, whatever it fetches. That
# one-time cost is printed on its own line; the peak is the medium's.
cold_kb=$(rss_kb VmRSS)
cold_file_kb=$(rss_kb RssFile)
routed -H 'Range: bytes=0-0' -w '' >/dev/null
base_kb=$(rss_kb VmRSS)
base_file_kb=$(rss_kb RssFile)
echo 5 >"/proc/$ROUTE_PID/clear_refs" 2>/dev/null || true  # restart the peak count
cpu0=$(cpu_ms)
routed -w '' >/dev/null
cpu1=$(cpu_ms)
peak_kb=$(rss_kb VmHWM)
t_direct=$(best direct -w '%{time_total}')
t_route=$(best routed -w '%{time_total}')
SIZE=$((MB * 1024 * 1024))
MID=$((SIZE / 2))
range="Range: bytes=$MID-$((MID + 65535))"
ttfb_direct=$(best warm direct -H "$range" -w '%{time_starttransfer}\n' -o /dev/null "$SERVICE/api/dm/messages/image?msg=m1")
ttfb_route=$(best warm routed -H "$range" -w '%{time_starttransfer}\n' -o /dev/null "${ROUTE}m1")
# bytes=0- asks for the whole medium: a first byte only once the whole body
# is there, unless it is streamed.
ttfb_direct_whole=$(best warm direct -H 'Range: bytes=0-' -w '%{time_starttransfer}\n' -o /dev/null "$SERVICE/api/dm/messages/image?msg=m1")
ttfb_route_whole=$(best warm routed -H 'Range: bytes=0-' -w '%{time_starttransfer}\n' -o /dev/null "${ROUTE}m1")

awk -v mb="$MB" -v td="$t_direct" -v tr="$t_route" -v fd="$ttfb_direct" -v fr="$ttfb_route" -v fw="$ttfb_route_whole" \
    -v fdw="$ttfb_direct_whole" -v base="$base_kb" -v peak="$peak_kb" -v cold="$cold_kb" \
    -v coldf="$cold_file_kb" -v basef="$base_file_kb" -v cpu="$(awk -v a="$cpu0" -v b="$cpu1" 'BEGIN { print b - a }')" 'BEGIN {
  printf "media %d MB direct (curl, fake service): %.3f s  %.0f MB/s\n", mb, td, mb / td
  printf "media %d MB through the loopback route:  %.3f s  %.0f MB/s\n", mb, tr, mb / tr
  printf "ratio route/direct time: %.2f\n", tr / td
  printf "first byte, 64 KiB range at the middle, warm connection: direct %.1f ms, route %.1f ms\n", fd * 1000, fr * 1000
  printf "first byte, bytes=0-, warm connection: direct %.1f ms, route %.1f ms (ratio %.2f)\n", fdw * 1000, fw * 1000, fw / fdw
  printf "route process, first HTTPS request (one byte): RSS %.1f MB -> %.1f MB (+%.1f MB, of it %.1f MB library code mapped)\n", cold / 1024, base / 1024, (base - cold) / 1024, (basef - coldf) / 1024
  printf "route process: CPU %.0f ms for the %d MB; RSS %.1f MB at rest, peak %.1f MB (+%.1f MB)\n", cpu, mb, base / 1024, peak / 1024, (peak - base) / 1024
  printf "ROW|media, %d MB through the loopback route vs curl direct|%.0f MB/s; bytes=0- first byte %.1f ms; +%.1f MB peak (first HTTPS request once: +%.1f MB); CPU %.0f ms|%.0f MB/s; bytes=0- first byte %.1f ms (warm)|throughput %.2f; first byte %.2f|>= 0.9; first byte <= 1.1; peak <= +4 MB\n", mb, mb / tr, fw * 1000, (peak - base) / 1024, (base - cold) / 1024, cpu, mb / td, fdw * 1000, td / tr, fw / fdw
}'
