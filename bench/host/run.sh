#!/usr/bin/env bash
# Host benchmarks: start-up, bridge round trip and memory, our client against
# a bare WebKitGTK host. Called by bench/run.sh (ORNAVE_BENCH_BUILD set,
# services up); by hand:
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORNAVE_BENCH=ON -DORNAVE_TESTS=ON -DORNAVE_TEST_HOOKS=ON
#   cmake --build build/bench && source tests/ci/services.sh && ci_services_start
#   ORNAVE_BENCH_BUILD=$PWD/build/bench bash bench/host/run.sh
set -euo pipefail
cd "$(dirname "$0")"
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3
exec "$PY" bench.py "$@"
