#!/usr/bin/env bash
# Builds the test configuration (Debug, ASan + UBSan) and runs every test:
# the C++ suites through ctest, the page's Vitest suites, and the real-window
# tests, with headless services (Xvfb, session bus, keyring, PulseAudio).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

BUILD=build/test
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DORNAVE_TESTS=ON -DORNAVE_SANITIZE=ON -DORNAVE_TEST_HOOKS=ON >/dev/null
cmake --build "$BUILD"

(cd frontend && npx vitest run)

source tests/ci/services.sh
ci_services_start
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)"
