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
(cd frontend && npm run --silent lint && npm run --silent format:check)
# The native code is in clang-format's style (.clang-format).
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

source tests/ci/services.sh
ci_services_start
# Leak checks stay off for the suites that load GTK or WebKit (their own
# one-time allocations); the others turn them on per ctest entry through
# LSAN_OPTIONS, with tests/lsan.supp (tests/CMakeLists.txt).
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)"

# ThreadSanitizer: the threaded suites (dispatcher and task runtime, HTTP
# client, the answer budget and its holders, recorder, media listener and its
# shutdown, the save's writer, the registry of temporaries in processes on one
# folder) once more, in a build of their own.
TSAN_BUILD=build/tsan
TSAN_SUITES=(lib/core_test host/ui_thread_test net/net_test net/answer_budget_holders_test
             recorder/recorder_unit_test recorder/recorder_audio_test
             dm_media/dm_media_listener_test dm_media/dm_media_scheme_test dm_media/dm_media_shutdown_test
             dm_media/dm_media_save_test dm_media/dm_media_save_end_test)
cmake -S . -B "$TSAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DORNAVE_TESTS=ON -DORNAVE_TSAN=ON -DORNAVE_TEST_HOOKS=ON >/dev/null
cmake --build "$TSAN_BUILD" --target "${TSAN_SUITES[@]##*/}"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp"
for suite in "${TSAN_SUITES[@]}"; do
  echo "ThreadSanitizer: $suite"
  "$TSAN_BUILD/tests/$suite" --gtest_brief=1
done

# The other builds named in the README compile too (warnings are errors in
# each, and optimised builds see warnings a Debug build does not): the
# benchmarks' configuration exactly as bench/run.sh makes it, and a
# RelWithDebInfo build of the client. Built only; bench/run.sh runs them.
bash bench/configure.sh build/bench >/dev/null
cmake --build build/bench
cmake -S . -B build/relwithdebinfo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/relwithdebinfo
