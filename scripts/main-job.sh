#!/usr/bin/env bash
# The main job as a user runs it: builds the driver package, installs it on
# the machine root (DUNE9X_ROOT, else the default root) when it is not
# installed, upgrades it when the build changed, attaches the emulated
# scanner, and scans along the whole road through what the package and the
# scanner's device installation put on the machine (the front end waits for
# the device installation and installs nothing itself). Options go to the
# front end; --road picks another road.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
road=(--road installed)
for arg in "$@"; do
  case $arg in --road|--road=*) road=() ;; esac
done
# Only what the job runs: the package with its installer, the machine's
# set-up, the front end and the scanner's control tool; the tests are built
# by scripts/test.sh.
bash "$here/scripts/setup.sh" plain dune9x-package dune9x-sequence-runner dune9x-machine-setup dune9x-scan dune9x-devctl
export DUNE9X_PACKAGE_NO_BUILD=1
if [ ${#road[@]} -gt 0 ]; then
  step=""
  case $(bash "$here/scripts/package.sh" status) in
    "not installed") step=install ;;
    outdated) step=upgrade ;;
  esac
  if [ -n "$step" ]; then
    echo "main-job: driver package: $step" >&2
    rc=0
    # The installer's own result is on its last line: an exit status keeps
    # only its low byte (1603 reads 67).
    report=$(mktemp)
    bash "$here/scripts/package.sh" "$step" | tee "$report" >&2 || rc=$?
    result=$(sed -n 's/^result \([0-9][0-9]*\).*/\1/p' "$report" | tail -n 1)
    rm -f "$report"
    # 3010: installed; the restart it asks for changes nothing here.
    if [ -n "$result" ]; then rc=$result; fi
    if [ "$rc" -ne 0 ] && [ "$rc" -ne 3010 ]; then
      echo "main-job: the driver package's $step failed ($rc); see C:\Log in the machine root" >&2
      exit 1
    fi
  fi
  # The scanner's hardware process it may start must not hold this job's output.
  "$here/build/tools/devctl/dune9x-devctl" attach 1 </dev/null >/dev/null 2>"$(bash "$here/scripts/package.sh" root)/attach.txt" ||
    { cat "$(bash "$here/scripts/package.sh" root)/attach.txt" >&2; exit 1; }
else
  # The roads that install from the build need a machine: made here when
  # there is none (the front end never makes one).
  "$here/build/tools/system_programs/dune9x-machine-setup" --root-only >/dev/null
fi
exec "$here/build/tools/main_job/dune9x-scan" "${road[@]}" "$@"
