#!/usr/bin/env bash
# CPU time for one 30-second chunk of 48 kHz stereo: mixdown, loudness gate,
# resampling to 16 kHz, WAV and base64 JSON body. Printed as a fraction of the
# 30 seconds of real time the chunk covers, and against memcpy of the same
# samples (the floor).
set -euo pipefail
BUILD=${ORNAVE_BENCH_BUILD:-build/bench}
BIN=$BUILD/bench/recorder/recorder_bench
out=$(mktemp /tmp/ornave-bench-rec.XXXXXX.json)
trap 'rm -f "$out"' EXIT
"$BIN" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json >/dev/null 2>&1
python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
ms = {k: v["cpu_time"] for k, v in runs.items()}  # milliseconds
floor = ms["BM_Memcpy"]
print("load average:", open("/proc/loadavg").read().split()[0], "on", __import__("os").cpu_count(), "CPUs")
print("one 30-second chunk, 48 kHz stereo (1,440,000 frames, 11.5 MB of float samples); median CPU time of 5")
for name, label in [("BM_Memcpy", "memcpy of the samples (floor)"),
                    ("BM_Mixdown", "mixdown to mono (20 ms blocks)"),
                    ("BM_GateResampleEncode", "gate + resample + WAV + base64 JSON"),
                    ("BM_WholeChunk", "all of the above"),
                    ("BM_GateOnlySilent", "gate alone on a silent chunk")]:
    t = ms[name]
    print(f"  {label:40s} {t:9.3f} ms   {t / 30000 * 100:7.4f} % of 30 s   {t / floor:7.1f} x memcpy")
PY
