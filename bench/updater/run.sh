#!/usr/bin/env bash
# Verification of a 100 MB package: our one pass (SHA-256 + BLAKE2b + Ed25519)
# against `openssl dgst -sha256` followed by `minisign -V` on the same file,
# both reading the file from the page cache. Goals: ratio <= 0.5, and the
# check in memory within 10% of its floor, the slower of the two hash passes
# alone (the check runs them side by side; `minisign -V` alone takes about one
# BLAKE2b pass, so where that pass is slow the 0.5 lies below the floor).
set -euo pipefail
BUILD=${ORNAVE_BENCH_BUILD:-build/bench}
BIN=$BUILD/bench/updater/bench_update_verify
work=$(mktemp -d /tmp/ornave-bench-update.XXXXXX)
trap 'rm -rf "$work"' EXIT

head -c 100000000 /dev/urandom >"$work/pkg"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$work/pkg" -x "$work/pkg.minisig" >/dev/null
pub=$(sed -n 2p "$work/key.pub")
cat "$work/pkg" >/dev/null  # in the page cache for both

best_tools=""
for _ in 1 2 3 4 5; do
  t0=$(date +%s%N)
  openssl dgst -sha256 "$work/pkg" >/dev/null
  minisign -V -q -p "$work/key.pub" -m "$work/pkg" -x "$work/pkg.minisig" >/dev/null
  t1=$(date +%s%N)
  ms=$(( (t1 - t0) / 1000000 ))
  if [ -z "$best_tools" ] || [ "$ms" -lt "$best_tools" ]; then best_tools=$ms; fi
done

out=$("$BIN" "$work/pkg" "$work/pkg.minisig" "$pub" 5)
ours=$(echo "$out" | awk '/^verify_ms/ { print $2 }')
ours_read=$(echo "$out" | awk '/^read_verify_ms/ { print $2 }')
floor=$(echo "$out" | awk '/^floor_ms/ { print $2 }')
echo "package: 100,000,000 bytes"
echo "openssl dgst -sha256 + minisign -V (best of 5): ${best_tools} ms"
echo "check_package in memory (best of 5): ${ours} ms"
echo "read file + check_package (best of 5): ${ours_read} ms"
echo "floor, the slower single hash pass in memory (best of 5): ${floor} ms"
awk -v a="$ours" -v b="$best_tools" -v f="$floor" 'BEGIN { printf "ratio in memory: %.2f (floor %.2f: the check held to %.0f ms)\n", a / b, f / b, 1.1 * f }'
awk -v a="$ours_read" -v b="$best_tools" 'BEGIN { printf "update check vs openssl dgst + minisign -V (file read included): ratio %.2f (goal <= 0.5)\n", a / b }'
awk -v a="$ours_read" -v b="$best_tools" -v m="$ours" -v f="$floor" 'BEGIN { printf "ROW|update check, 100 MB vs openssl dgst -sha256 + minisign -V|%.0f ms (in memory %.0f ms)|%.0f ms (floor %.0f ms)|%.2f (in memory %.2f, floor %.2f)|<= 0.5; in memory <= floor + 10%%\n", a, m, b, f, a / b, m / b, f / b }'
