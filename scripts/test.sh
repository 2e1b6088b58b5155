#!/usr/bin/env bash
# Builds and runs every test lane: the plain suite with benchmark smoke runs,
# the suite under ASan+UBSan, the threaded tests under TSan, and each fuzz
# target for a bounded time.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
passed=0
failed=0
status=0

run_lane() {
  local lane=$1 dir=$2; shift 2
  echo "== lane $lane"
  if ! bash "$here/scripts/setup.sh" "$lane"; then
    echo "lane $lane: build failed"
    failed=$((failed + 1)); status=1
    return
  fi
  local log
  log=$(mktemp)
  (cd "$here/$dir" && ctest --output-on-failure -j "$jobs" "$@") 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of' "$log" | tail -n 1)
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
    failed=$((failed + BASH_REMATCH[1]))
  elif grep -q 'No tests were found' "$log"; then
    :
  else
    failed=$((failed + 1))
  fi
  [ "$rc" -eq 0 ] || status=1
  rm -f "$log"
}

export DUNE9X_FUZZ_SECONDS=${DUNE9X_FUZZ_SECONDS:-15}

run_lane plain build
run_lane asan build-asan -LE bench
run_lane tsan build-tsan -L threaded
run_lane fuzz build-fuzz -L fuzz

echo
echo "total: $passed passed, $failed failed"
exit $status
