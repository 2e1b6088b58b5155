#!/usr/bin/env bash
# Builds the installable package and installs, upgrades or uninstalls it on
# the machine root DUNE9X_ROOT names (the default root without it), as a user
# would with the system's installer:
#   bash scripts/package.sh install|upgrade|uninstall|status
# The machine gets the system's own programs first (a new Windows system).
# An upgrade removes the installed package (keeping the users' profiles and
# settings for the new one) and installs the built one. The installer's
# report goes to standard output; the exit code is the installer's (0, 3010
# restart needed, 1603 failed and rolled back, 1618 another installation
# runs). `status` says "installed", "outdated" or "not installed"; `root`
# names the machine root.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
action=${1:-}
case $action in
  install|upgrade|uninstall|status|root) ;;
  *) echo "usage: scripts/package.sh install|upgrade|uninstall|status|root" >&2; exit 2 ;;
esac
root=${DUNE9X_ROOT:-${XDG_DATA_HOME:-$HOME/.local/share}/dune9x/machine}
if [ "$action" = root ]; then echo "$root"; exit 0; fi
build=$here/build
if [ -z "${DUNE9X_PACKAGE_NO_BUILD:-}" ]; then
  bash "$here/scripts/setup.sh" plain dune9x-package dune9x-sequence-runner dune9x-machine-setup >&2
fi
package=$build/package/DUNE9X.msi
export DUNE9X_ROOT=$root
# The package as installed, kept as the system's installer keeps it: what an
# uninstall or an upgrade plays.
installed=$root/installed-package/DUNE9X.msi

"$build/tools/system_programs/dune9x-machine-setup" >&2

# The installation pages go to the installer's log: the run is unattended.
play() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    "$build/tools/sequence_runner/dune9x-sequence-runner" "$@"
}

# 0 and 3010 (done, a restart asked for) are an installation that took.
install_built() {
  local rc=0
  play "$package" install "$@" || rc=$?
  if [ $rc -eq 0 ] || [ $rc -eq 3010 ]; then
    mkdir -p "$(dirname "$installed")"
    cp "$package" "$installed.new" && mv "$installed.new" "$installed"
  fi
  return $rc
}

uninstall_installed() {
  local rc=0
  play "$installed" uninstall "$@" || rc=$?
  if [ $rc -eq 0 ] || [ $rc -eq 3010 ]; then
    rm -f "$installed"; rmdir "$(dirname "$installed")" 2>/dev/null || true
  fi
  return $rc
}

case $action in
  status)
    if [ ! -f "$installed" ]; then echo "not installed"
    elif cmp -s "$package" "$installed"; then echo "installed"
    else echo "outdated"; fi ;;
  install)
    if [ -f "$installed" ]; then echo "package.sh: the package is installed already (upgrade or uninstall it)" >&2; exit 1; fi
    install_built ;;
  upgrade)
    if [ ! -f "$installed" ]; then install_built; exit; fi
    code=$(sqlite3 "$installed" "SELECT Value FROM Property WHERE Property = 'ProductCode'")
    uninstall_installed --property "UPGRADINGPRODUCTCODE=$code" || [ $? -eq 3010 ]
    install_built --property "OLDERVERSIONBEINGUPGRADED=$code" ;;
  uninstall)
    if [ ! -f "$installed" ]; then echo "package.sh: the package is not installed" >&2; exit 1; fi
    uninstall_installed ;;
esac
