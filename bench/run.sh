#!/usr/bin/env bash
# Builds the benchmarks (release, no sanitizers) and runs every area's
# bench/<area>/run.sh, which prints its figures and ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD=build/bench
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORNAVE_BENCH=ON -DORNAVE_TESTS=ON -DORNAVE_TEST_HOOKS=ON >/dev/null
cmake --build "$BUILD"
export ORNAVE_BENCH_BUILD=$PWD/$BUILD
source tests/ci/services.sh
ci_services_start
for area in bench/*/run.sh; do
  [ -f "$area" ] || continue
  echo "== ${area%/run.sh}"
  bash "$area" "$@"
done
