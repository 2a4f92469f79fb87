#!/usr/bin/env bash
# Page benchmarks: start-up with a restored session, the reveal of a long
# reply and the redraw of long lists, against the fake service and its worker. Called by bench/run.sh
# (ORNAVE_BENCH_BUILD set, services up); by hand:
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORNAVE_BENCH=ON -DORNAVE_TESTS=ON -DORNAVE_TEST_HOOKS=ON
#   cmake --build build/bench && source tests/ci/services.sh && ci_services_start
#   ORNAVE_BENCH_BUILD=$PWD/build/bench bash bench/page/run.sh
set -euo pipefail
cd "$(dirname "$0")"
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3
exec "$PY" bench.py "$@"
