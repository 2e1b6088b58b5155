#!/usr/bin/env bash
# Prepares the default simulated machine with the emulated scanner and runs
# the main job against it. DUNE9X_ROOT names another machine root.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Only what the main job runs: the front end with the modules it installs,
# the emulated scanner and its control tool; the tests are built by
# scripts/test.sh.
bash "$here/scripts/setup.sh" plain dune9x-scan dune9x-devctl
# The whole road (HAL, in-process module, progress view) unless the caller
# picks a road.
road=(--road hal)
for arg in "$@"; do
  case $arg in --road|--road=*) road=() ;; esac
done
exec "$here/build/tools/main_job/dune9x-scan" "${road[@]}" "$@"
