#!/usr/bin/env bash
# Prepares the default simulated machine with the emulated scanner and runs
# the main job against it. DUNE9X_ROOT names another machine root.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$here/scripts/setup.sh" plain
exec "$here/build/tools/main_job/dune9x-scan" "$@"
