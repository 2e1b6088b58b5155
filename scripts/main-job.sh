#!/usr/bin/env bash
# Prepares the default simulated machine with the emulated scanner and runs
# the main job against it. DUNE9X_ROOT names another machine root.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Only what the main job runs: the front end, the OEM library, the emulated
# scanner and its control tool; the tests are built by scripts/test.sh.
bash "$here/scripts/setup.sh" plain dune9x-scan dune9x-devctl
exec "$here/build/tools/main_job/dune9x-scan" "$@"
