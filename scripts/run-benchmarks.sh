#!/usr/bin/env bash
# Runs every benchmark program of a Release build, one after the other.
set -euo pipefail
BUILD=${1:-build-release}
status=0
for b in "$BUILD"/bench/bench_*; do
  [ -x "$b" ] || continue
  "$b" || { echo "benchmark $(basename "$b") failed" >&2; status=1; }
done
exit $status
