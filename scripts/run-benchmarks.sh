#!/usr/bin/env bash
# Runs every benchmark program of a Release build, one after the other. Those that
# record from the virtual devices run under the test services (with-test-services.sh).
# Then the front end's benchmarks (frontend/bench/: the built pages in headless Chromium
# against this build's test host), under the test services as the browser tests run.
set -euo pipefail
BUILD=${1:-build-release}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
NEEDS_TEST_SERVICES=" bench_recording_memory bench_live_recording_cpu "
status=0
for b in "$BUILD"/bench/bench_*; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  if [[ "$NEEDS_TEST_SERVICES" == *" $name "* ]]; then
    "$(dirname "$0")/with-test-services.sh" "$b" || { echo "benchmark $name failed" >&2; status=1; }
  else
    "$b" || { echo "benchmark $name failed" >&2; status=1; }
  fi
done
if [ -f "$ROOT/frontend/package.json" ]; then
  testhost="$(cd "$BUILD" && pwd)/src/velmora-testhost"
  VELMORA_TESTHOST="$testhost" "$ROOT/scripts/with-test-services.sh" sh -c "cd '$ROOT/frontend' && npm run --silent bench" \
    || { echo "front-end benchmarks failed" >&2; status=1; }
fi
exit $status
