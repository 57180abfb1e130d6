#!/usr/bin/env bash
# Repeats the C++ suite (or part of it) on a few CPUs with a second load beside it, to
# find the tests whose verdict depends on timing before CI does: a test that fails once
# in twenty runs passes a single run nearly always. Run it before resolving a change
# that touches threads, processes or timing.
#
#   scripts/stress.sh [--runs N] [--cpus LIST] [--jobs J] [--load K] [--timeout S]
#                     [--label L] [--regex R] [BUILD_DIR]
#
#   --runs N      whole runs of ctest (10)
#   --cpus LIST   the CPUs every run and its load are held to, for taskset (0,1: the
#                 two cores of the smallest CI machine)
#   --jobs J      ctest's parallel tests (4: twice the CPUs, as a loaded machine has)
#   --load K      busy processes beside the tests on the same CPUs (1)
#   --timeout S   ctest's limit for one test (600, as make test)
#   --label L, --regex R   only the tests of that ctest label or name pattern
#   BUILD_DIR     the build whose tests run (build)
#
# Each run starts its own test services (scripts/with-test-services.sh), so stresses on
# other CPUs may run beside it, on the same build too. The environment
# passes through, so `VELMORA_TEST_TIME_SCALE=4 scripts/stress.sh build-asan` stresses
# the sanitizer build as CI runs it. The output of every run is kept in a folder named at
# the end; the last lines list each test that failed with how many runs it failed in.
# Exit status 0 when every run passed, 1 otherwise.
set -uo pipefail
cd "$(dirname "$0")/.."

runs=10 cpus=0,1 jobs=4 load=1 timeout=600 label="" regex="" build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --label) label=$2; shift 2 ;;
    --regex) regex=$2; shift 2 ;;
    -h | --help) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "stress: unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
[ -f "$build/CTestTestfile.cmake" ] || { echo "stress: $build holds no built tests (make build first)" >&2; exit 2; }
command -v taskset >/dev/null || { echo "stress: taskset (util-linux) is missing" >&2; exit 2; }

out=$(mktemp -d /tmp/velmora-stress.XXXXXX)
filter=()
[ -n "$label" ] && filter+=(-L "$label")
[ -n "$regex" ] && filter+=(-R "$regex")

load_pids=()
run_pid=
stop_load() {
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait "${load_pids[@]}" 2>/dev/null
  load_pids=()
}
# An interrupted stress stops its load and the run under way: each run is a process group
# of its own (setsid), its services and tests in it.
stop_all() {
  [ -n "$run_pid" ] && kill -TERM -- "-$run_pid" 2>/dev/null && wait "$run_pid" 2>/dev/null
  stop_load
}
trap 'stop_all; exit 130' INT
trap 'stop_all; exit 143' TERM
for ((k = 0; k < load; k++)); do
  taskset -c "$cpus" sh -c 'while :; do :; done' &
  load_pids+=($!)
done

echo "stress: $runs runs of ctest in $build on CPUs $cpus, $jobs jobs, $load busy process(es) beside; output in $out"
declare -A failures=()
failed_runs=0
for ((i = 1; i <= runs; i++)); do
  start=$SECONDS
  setsid taskset -c "$cpus" scripts/with-test-services.sh \
    ctest --test-dir "$build" -j "$jobs" --timeout "$timeout" --output-on-failure "${filter[@]}" >"$out/run-$i.log" 2>&1 &
  run_pid=$!
  wait "$run_pid"
  status=$?
  run_pid=
  summary=$(grep -E '^[0-9]+% tests passed' "$out/run-$i.log" | tail -1)
  # ctest's own list ("The following tests FAILED:", then "<tab>NNN - Name (Failed)"),
  # read from this run's output, so that runs of several stresses on one build never mix.
  failed=()
  while IFS= read -r name; do
    [ -n "$name" ] && failed+=("$name")
  done < <(sed -n '/^The following tests FAILED:/,$p' "$out/run-$i.log" | sed -n 's/^[[:space:]]*[0-9]* - \(.*\) ([^)]*)$/\1/p')
  if [ $status -ne 0 ] && [ ${#failed[@]} -eq 0 ]; then failed=("(ctest itself, status $status: see run-$i.log)"); fi
  for name in "${failed[@]}"; do failures[$name]=$((${failures[$name]:-0} + 1)); done
  [ ${#failed[@]} -eq 0 ] || failed_runs=$((failed_runs + 1))
  took=$((SECONDS - start))
  printf 'stress: run %d of %d: %s after %d min %02d s%s\n' "$i" "$runs" "${summary:-no summary (status $status)}" \
    $((took / 60)) $((took % 60)) "$([ ${#failed[@]} -eq 0 ] || printf '; failed: %s' "${failed[*]}")"
done
stop_load

echo "stress: $((runs - failed_runs)) of $runs runs passed; output in $out"
if [ ${#failures[@]} -gt 0 ]; then
  for name in "${!failures[@]}"; do printf 'stress: failed in %d of %d runs: %s\n' "${failures[$name]}" "$runs" "$name"; done | sort -t: -k1,1r
  exit 1
fi
exit 0
