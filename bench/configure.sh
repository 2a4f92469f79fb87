#!/usr/bin/env bash
# The benchmarks' build configuration (Release, no sanitizers, with the test
# suites and hooks the benches drive), in one place for bench/run.sh and for
# CI, which compiles it too (scripts/test.sh):
#   bash bench/configure.sh build/bench
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORNAVE_BENCH=ON -DORNAVE_TESTS=ON -DORNAVE_TEST_HOOKS=ON \
  ${ORNAVE_WPT_URL_DIR:+-DORNAVE_WPT_URL_DIR=$ORNAVE_WPT_URL_DIR}
