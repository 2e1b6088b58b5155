#!/usr/bin/env bash
# Photographs every settings page, the driver page's question and the
# calibration tool's window, in English and in French, under Xvfb along the
# whole road (the real HAL in front of the emulated scanner), with the HAL
# answering and stopped (the sheet opened then, and each open page's call
# then, with what it says), into PNG files named
# <language>-<screen>-<window>.png; a text cut or a tab hidden in any of
# them, a window larger than a 1280x1024 screen (a 220-character preset
# chosen), a window or button past the screen it shows on (also run on a
# 1024x768 screen at a scale of 1.5), or an English text in a French one
# (the sheet's own buttons included) fails the run.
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

# One X server for every run (kept up between the programs); the language is
# the process's locale. Each language is photographed at 96, 120 and 144 dpi
# fonts and at a scale of 1.5, the scanner answering and then not (the
# pictures' names carry the screen: <language>-dpi<dpi>-scale<scale>-<window>).
status=0
env DUNE9X_SCREENSHOTS="$out" QT_QPA_PLATFORM=xcb QT_AUTO_SCREEN_SCALE_FACTOR=0 \
  xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" bash -c '
    status=0
    for locale in en_US.UTF-8 fr_FR.UTF-8; do
      for screen in 96:1 120:1 144:1 96:1.5; do
        dpi=${screen%%:*}
        scale=${screen##*:}
        echo "screenshots: $locale at $dpi dpi, scale $scale"
        LANG="$locale" LC_ALL="$locale" LANGUAGE= QT_FONT_DPI="$dpi" QT_SCALE_FACTOR="$scale" \
          DUNE9X_SCREENSHOT_TAG="dpi$dpi-scale$scale" "$1" --gtest_brief=1 || status=1
      done
    done
    exit $status' screenshots "$program" || status=1
# A 1024x768 screen at a scale of 1.5: every sheet and the tool stay on it
# (their pages scroll), with every button within reach.
env DUNE9X_SCREENSHOTS="$out" QT_QPA_PLATFORM=xcb QT_AUTO_SCREEN_SCALE_FACTOR=0 \
  xvfb-run -a -s "-screen 0 1024x768x24 -noreset" bash -c '
    status=0
    for locale in en_US.UTF-8 fr_FR.UTF-8; do
      echo "screenshots: $locale on a 1024x768 screen, scale 1.5"
      LANG="$locale" LC_ALL="$locale" LANGUAGE= QT_FONT_DPI=96 QT_SCALE_FACTOR=1.5 \
        DUNE9X_SCREENSHOT_TAG="screen1024x768-scale1.5" "$1" --gtest_brief=1 || status=1
    done
    exit $status' screenshots "$program" || status=1
ls -1 "$out"/*.png
exit $status
