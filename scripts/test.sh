#!/usr/bin/env bash
# Builds and runs every test lane: the plain suite with benchmark smoke runs,
# the OEM library and the platform built as 32-bit x86, the suite under
# ASan+UBSan, the threaded tests under TSan, and each fuzz target for a
# bounded time.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
passed=0
failed=0
status=0
failures=$(mktemp)
reasons=$(mktemp)
trap 'rm -f "$failures" "$reasons"' EXIT

# The failed tests a ctest log lists, one "<number> - <name> (<how>)" a line.
failed_tests() {
  sed -n '/The following tests FAILED:/,/^$/p' "$1" | grep -E '^\s+[0-9]+ - ' | sed 's/^\s*//'
}

# Runs a lane's tests: the command ($@, a ctest call) in the lane's build
# folder. Tests that fail are run once more; only those failing again count
# as failed, and every first failure is listed in the summary at the end
# (where a log cut to its tail still shows them).
run_tests() {
  local lane=$1 dir=$2; shift 2
  local log first
  log=$(mktemp)
  first=$(mktemp)
  (cd "$here/$dir" && "$@" --output-on-failure -j "$jobs") 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line total count
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of' "$log" | tail -n 1)
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    count=${BASH_REMATCH[1]}
    total=${BASH_REMATCH[2]}
  elif grep -q 'No tests were found' "$log"; then
    rm -f "$log" "$first"
    return
  else
    echo "$lane: the tests ended without a summary" >>"$failures"
    failed=$((failed + 1)); status=1
    rm -f "$log" "$first"
    return
  fi
  if [ "$count" -gt 0 ]; then
    failed_tests "$log" >"$first"
    echo "== lane $lane: running the $count failed test(s) once more"
    (cd "$here/$dir" && "$@" --output-on-failure --rerun-failed) 2>&1 | tee "$log"
    rc=${PIPESTATUS[0]}
    line=$(grep -E 'tests passed, [0-9]+ tests? failed out of' "$log" | tail -n 1)
    if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
      count=${BASH_REMATCH[1]}
    else
      rc=1
    fi
    local again test
    again=$(failed_tests "$log" | sed 's/ (.*)$//')
    # What the tests that failed again said first, short, for the summary.
    grep -E -A8 ': Failure$|Check failed|ERROR: [A-Za-z]+Sanitizer' "$log" | cut -c1-200 | head -n 40 |
      sed "s/^/$lane: /" >>"$reasons" || true
    while IFS= read -r test; do
      if grep -qxF "${test% (*}" <<<"$again"; then
        echo "$lane: $test" >>"$failures"
      else
        echo "$lane: $test, passed when run again" >>"$failures"
      fi
    done <"$first"
  fi
  passed=$((passed + total - count))
  failed=$((failed + count))
  [ "$rc" -eq 0 ] || status=1
  rm -f "$log" "$first"
}

# Each lane's start and the seconds since the run began, for seeing where
# the time goes.
started=$SECONDS
marks=""
lane_mark() {
  echo "== $1 (at $((SECONDS - started)) s)"
  marks+="${marks:+, }$1 at $((SECONDS - started)) s"
}

run_lane() {
  local lane=$1 dir=$2; shift 2
  lane_mark "lane $lane"
  if ! bash "$here/scripts/setup.sh" "$lane"; then
    echo "lane $lane: build failed"
    echo "$lane: build failed" >>"$failures"
    failed=$((failed + 1)); status=1
    return
  fi
  # Where the kernel runs no 32-bit code, the x86 lane's set-up (just run)
  # has its programs run under qemu's user-mode emulator. It starts
  # posix_spawn's child as a fork, so a program that fails to exec is not
  # reported back: that test runs natively only.
  if [ "$lane" = x86 ] && [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
    set -- "$@" -E '^Process\.BadRequestsAreRefusedWithWindowsErrors$'
  fi
  run_tests "$lane" "$dir" ctest "$@"
}

export DUNE9X_FUZZ_SECONDS=${DUNE9X_FUZZ_SECONDS:-15}

# The plain build first, then the other lanes' builds on the CPU the plain
# tests leave idle (many of them wait on a paced or stalled scanner), so
# that their lanes find them made. One builder, one lane at a time: two
# builds never share a folder.
lane_mark "lane plain"
plain_built=true
bash "$here/scripts/setup.sh" plain || plain_built=false
builds_log=$(mktemp)
trap 'rm -f "$failures" "$reasons" "$builds_log"' EXIT
chrt --idle 0 bash -c 'for lane in x86 asan tsan fuzz; do bash "$1/scripts/setup.sh" "$lane" || echo "background build of $lane failed"; done' \
  _ "$here" >"$builds_log" 2>&1 &
builder=$!

if $plain_built; then
  run_tests plain build ctest -LE gui
else
  echo "lane plain: build failed"
  echo "plain: build failed" >>"$failures"
  failed=$((failed + 1)); status=1
fi

# Widget tests in a real X server: the plain build's "gui" suites under Xvfb,
# which must not reset when a test program's last connection closes (the next
# program connecting during the reset fails to start).
lane_mark "lane gui"
run_tests gui build env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 QT_AUTO_SCREEN_SCALE_FACTOR=0 \
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest -L gui

# Photographs of every settings page and dialog in English and French
# (build/screenshots/*.png, for anyone to look at); a cut text fails it.
lane_mark screenshots
if DUNE9X_SCREENSHOTS_NO_BUILD=1 bash "$here/scripts/screenshots.sh" "$here/build/screenshots"; then
  passed=$((passed + 1))
else
  echo "gui: scripts/screenshots.sh" >>"$failures"
  failed=$((failed + 1)); status=1
fi

# What the other lanes' builds said (their lanes build again, and report,
# whatever failed).
wait "$builder"
lane_mark "other lanes built"
tail -n 20 "$builds_log"

run_lane x86 build-x86 -LE shuffled
run_lane asan build-asan -L 'unit|threaded' -LE 'bench|gui|shuffled'
run_lane tsan build-tsan -L threaded -LE shuffled
run_lane fuzz build-fuzz -L fuzz

lane_mark end
echo
if [ -s "$reasons" ]; then
  echo "why (the first lines of what failed said):"
  cat "$reasons"
fi
if [ -s "$failures" ]; then
  echo "failed:"
  cat "$failures"
fi
echo "started: $marks"
echo "total: $passed passed, $failed failed"
exit $status
