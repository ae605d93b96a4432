#!/usr/bin/env bash
# The whole test suite on a fresh machine: installs what is missing, starts a JACK server
# (dummy driver) and a PulseAudio daemon (null sink) for the end-to-end tests, then builds and
# tests a debug build with warnings as errors, an AddressSanitizer+UBSan build and a
# ThreadSanitizer build, and runs each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
mkdir -p build

./scripts/install-deps.sh
# shellcheck source=scripts/compiler-cache.sh
source scripts/compiler-cache.sh

jobs=$(nproc)
# shellcheck source=scripts/audio-servers.sh
source scripts/audio-servers.sh
start_audio_servers
trap stop_audio_servers EXIT

failed=0
total_passed=0
total_failed=0
second_runs=()

# The end-to-end tests drive real audio servers and whole programs, sanitized, on a machine that
# runs other tests beside them: a failed one (not a unit test) runs once more, alone. Both runs
# stay in the log, and the summary names every test that passed only on its second run.
# ctest's list of failed tests in LOG, a line each: "  386 - Name (Failed)".
failed_tests() {
  sed -n '/The following tests FAILED:/,/^$/p' "$1" | grep -E '^[[:space:]]*[0-9]+ - ' || true
}

rerun_passed=0
rerun_end_to_end() {
  local preset=$1 log=$2
  rerun_passed=0
  local -a names=()
  mapfile -t names < <(failed_tests "$log" | sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \([^)]*\)$/\1/p')
  local unit
  unit=$(ctest --test-dir "build/$preset" -N -L '^unit$' | sed -nE 's/^ *Test +#[0-9]+: (.*)$/\1/p')
  local name
  for name in "${names[@]}"; do
    if grep -qxF -- "$name" <<<"$unit"; then
      continue
    fi
    echo "=== $preset: $name once more ==="
    local pattern
    pattern=$(sed -E 's/[][\.^$*+?(){}|]/\\&/g' <<<"$name")
    local again="build/$preset-ctest-again.log"
    ctest --test-dir "build/$preset" --output-on-failure --timeout 600 -R "^${pattern}\$" >"$again" 2>&1 || true
    cat "$again"
    if grep -qE '100% tests passed, 0 tests failed out of [0-9]+$' "$again"; then
      rerun_passed=$((rerun_passed + 1))
      second_runs+=("$preset: $name")
    fi
  done
}
run_preset() {
  local preset=$1
  local log="build/$preset-ctest.log"
  echo "=== $preset: configure and build ==="
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" -j "$jobs"
  echo "=== $preset: test ==="
  # Its summary line decides (below), after the failed end-to-end tests' second run.
  ctest --test-dir "build/$preset" --output-on-failure -j "$jobs" --timeout 600 2>&1 | tee "$log" || true
  # "100% tests passed, 0 tests failed out of 299"
  local line count bad
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
  if [ -z "$line" ]; then
    failed=1
    return
  fi
  count=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  if [ "$bad" -ne 0 ]; then
    rerun_end_to_end "$preset" "$log"
    bad=$((bad - rerun_passed))
  fi
  [ "$bad" -ne 0 ] && failed=1
  total_passed=$((total_passed + count - bad))
  total_failed=$((total_failed + bad))
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

run_preset dev
run_preset asan-ubsan
run_preset tsan

if [ -x scripts/run-fuzz.sh ]; then
  echo "=== fuzz ==="
  if ! FUZZ_SECONDS="${FUZZ_SECONDS:-90}" scripts/run-fuzz.sh; then
    failed=1
  fi
fi

cd "$root"
stop_audio_servers
trap - EXIT
# The failures' names, repeated where a log's tail shows them.
for preset in dev asan-ubsan tsan; do
  log="build/$preset-ctest.log"
  [ -f "$log" ] || continue
  failed_tests "$log" | sed -E "s/^[[:space:]]*/$preset failed: /"
done
for run in "${second_runs[@]}"; do
  echo "passed on its second run: $run"
done
echo "$total_passed passed, $total_failed failed"
if [ "$failed" -ne 0 ]; then
  echo "TESTS FAILED"
  exit 1
fi
