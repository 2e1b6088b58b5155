#!/usr/bin/env bash
# Photographs every settings page, the driver page's question and the
# calibration tool's window, in English and in French, under Xvfb along the
# whole road (the real HAL in front of the emulated scanner), into PNG files
# named <language>-<window>.png; a text cut in any of them fails the run.
#   bash scripts/screenshots.sh [output folder]     (default build/screenshots)
# Builds the photographer in the plain build first, unless
# DUNE9X_SCREENSHOTS_NO_BUILD is set (the test script has built everything).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$here/build/screenshots}
if [ -z "${DUNE9X_SCREENSHOTS_NO_BUILD:-}" ]; then
  bash "$here/scripts/setup.sh" plain settings_screenshots >/dev/null
fi
program=$here/build/calibrator/tests/settings_screenshots
mkdir -p "$out"
rm -f "$out"/*.png

# One X server for both languages (kept up between the two programs); the
# language is the process's locale.
status=0
env DUNE9X_SCREENSHOTS="$out" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 QT_AUTO_SCREEN_SCALE_FACTOR=0 \
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c '
    status=0
    for locale in en_US.UTF-8 fr_FR.UTF-8; do
      echo "screenshots: $locale"
      LANG="$locale" LC_ALL="$locale" LANGUAGE= "$1" --gtest_brief=1 || status=1
    done
    exit $status' screenshots "$program" || status=1
ls -1 "$out"/*.png
exit $status
