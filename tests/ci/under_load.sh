#!/usr/bin/env bash
# Runs a command while CPU-bound work keeps every processor busy, the way CI
# often runs: on a machine that is doing something else too.
#
#   bash tests/ci/under_load.sh ctest --test-dir build/test -j 16
#   LOAD_WORKERS=16 bash tests/ci/under_load.sh bash .ci/run
#
# LOAD_WORKERS (default: the number of processors) busy loops run beside the
# command at nice 5, as another user's work on a shared machine does: they take
# every processor the command leaves idle and yield a little to the command.
# They are ended when the command ends, however it ends (exit, failure,
# Ctrl-C, SIGTERM). The command's exit status is this script's.
set -uo pipefail

workers=${LOAD_WORKERS:-$(nproc)}
(($# > 0)) || { echo "usage: $0 command [args…]" >&2; exit 2; }

load_pids=()
stop_load() {
  local p
  for p in "${load_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${load_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  load_pids=()
}
trap stop_load EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for ((i = 0; i < workers; i++)); do
  # A subshell spinning on a builtin: pure CPU, no I/O, no memory growth. Its
  # pid is the loop's own (nice execs bash), so the kill below ends it.
  nice -n 5 bash -c 'while :; do :; done' &
  load_pids+=($!)
done
echo "under_load: $workers busy loops beside: $*" >&2

"$@"
status=$?
echo "under_load: command ended with status $status" >&2
exit "$status"
