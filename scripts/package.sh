#!/usr/bin/env bash
# Builds the installable package and installs, upgrades or uninstalls it on
# the machine root DUNE9X_ROOT names (the default root without it), as a user
# would with the system's installer:
#   bash scripts/package.sh install|upgrade|uninstall|status
# The machine gets the system's own programs first (a new Windows system).
# An upgrade is one installation of the built package that replaces the
# installed one inside it, keeping every user's profiles and settings; when
# it fails the installed package stays as it was. The installer's
# report goes to standard output, its last line the installer's result
# ("result 0", 3010 restart needed, 1602 interrupted (Ctrl+C, SIGTERM,
# SIGHUP) and rolled back, 1603 failed and rolled back, 1618 another
# installation runs); the exit status is that result's low byte. An
# interrupted run is rolled back before it ends, or finished when it was
# committing, and says which.
# A run cut short all the same (killed) is rolled back or finished by the
# next install, upgrade or uninstall before it does anything else; until
# then `status` says "an installation was interrupted: run ... again".
# Every run first removes what an earlier uninstall had to leave (a
# read-only folder, a file in use), as far as it now can; an uninstall of a
# package no longer installed does only that. `status` says "installed", "outdated" or "not installed" (the
# product's registration decides; its kept package only tells whether the
# build differs; it builds nothing); `root` names the machine root. DUNE9X_BUILD_DIR names
# another build folder (the tests').
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
action=${1:-}
case $action in
  install|upgrade|uninstall|status|root) ;;
  *) echo "usage: scripts/package.sh install|upgrade|uninstall|status|root" >&2; exit 2 ;;
esac
# Without HOME the home comes from the user database, as the programs take
# it: never a shared folder another user could make first.
# An XDG_DATA_HOME counts when it is absolute, as for the programs.
data=${XDG_DATA_HOME:-}
if [ "${data#/}" = "$data" ]; then
  home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
  if [ -z "${DUNE9X_ROOT:-}" ] && [ "${home#/}" = "$home" ]; then
    echo "package.sh: no home folder for user $(id -u) and HOME is unset: set DUNE9X_ROOT" >&2
    exit 2
  fi
  data=$home/.local/share
fi
root=${DUNE9X_ROOT:-$data/dune9x/machine}
if [ "$action" = root ]; then echo "$root"; exit 0; fi
build=${DUNE9X_BUILD_DIR:-$here/build}
# `status` is a query: it builds nothing and answers from the last build.
if [ -z "${DUNE9X_PACKAGE_NO_BUILD:-}" ] && [ "$action" != status ]; then
  bash "$here/scripts/setup.sh" plain dune9x-package dune9x-sequence-runner dune9x-machine-setup >&2
fi
package=$build/package/DUNE9X.msi
if [ "$action" = status ] && { [ ! -f "$package" ] || [ ! -x "$build/tools/sequence_runner/dune9x-sequence-runner" ] ||
                                [ ! -x "$build/tools/system_programs/dune9x-machine-setup" ]; }; then
  echo "package.sh: nothing built in $build to ask (scripts/package.sh install builds it)" >&2
  exit 2
fi
export DUNE9X_ROOT=$root
# The installer keeps the package it installed in the machine's installer
# folder, under the product code: what an uninstall plays.
code=$(sqlite3 -readonly "$package" "SELECT Value FROM Property WHERE Property = 'ProductCode'")
kept_package() {
  find "$root/drive_c" -maxdepth 3 -ipath "$root/drive_c/windows/installer/$code.msi" -type f 2>/dev/null | head -1
}
# An installation by an earlier form of this script kept its copy here.
earlier_copy=$root/installed-package/DUNE9X.msi

# A query makes no machine: a root without one has nothing installed.
if [ "$action" = status ]; then
  if [ ! -f "$root/machine.db" ]; then echo "not installed"; exit 0; fi
else
  "$build/tools/system_programs/dune9x-machine-setup" >&2
fi

# The installation pages go to the installer's log: the run is unattended.
# The command is what a run cut short names to run again.
play() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DUNE9X_INSTALL_COMMAND="scripts/package.sh $action" \
    "$build/tools/sequence_runner/dune9x-sequence-runner" "$@"
}

# An exit status keeps the installer's result's low byte: 3010 reads 194.
done_ok() { [ "$1" -eq 0 ] || [ "$1" -eq $((3010 % 256)) ]; }

# An install of the built package. With the product installed it is an
# upgrade (or a repair of the same version) in one transaction: the old
# installation is replaced inside it, every user's settings and profiles
# stay, and a failure leaves the old installation as it was.
install_built() {
  local rc=0
  play "$package" install "$@" || rc=$?
  if done_ok $rc; then rm -rf "$(dirname "$earlier_copy")"; fi
  return $rc
}

# The product's state as its registration says (the runner reads it):
# "not installed", or "installed VERSION" with its kept copy "kept",
# "kept-damaged" or "kept-missing"; the line before it, when there is one,
# says an installation was interrupted.
runner_status() { "$build/tools/sequence_runner/dune9x-sequence-runner" "$package" status; }
registered() { runner_status | tail -n 1; }
built_version() { sqlite3 -readonly "$package" "SELECT Value FROM Property WHERE Property = 'ProductVersion'"; }

# The uninstall plays the kept package; a kept copy that is missing or
# damaged (the runner refuses it, 5) gives way to the built package of the
# same product.
uninstall_installed() {
  local rc=0 kept state=$1
  shift
  kept=$(kept_package)
  [ -n "$kept" ] || kept=$earlier_copy
  case $state in
    *" kept-missing") echo "package.sh: the kept package is missing; the built package of the same product uninstalls" >&2; rc=5 ;;
    *" kept-damaged") rc=5 ;;
    *) play "$kept" uninstall "$@" || rc=$? ;;
  esac
  if [ $rc -eq 5 ]; then
    case $state in *" kept-missing") ;; *)
      echo "package.sh: the kept package is damaged; the built package of the same product uninstalls" >&2 ;;
    esac
    rc=0
    play "$package" uninstall "$@" || rc=$?
  fi
  if done_ok $rc; then rm -rf "$(dirname "$earlier_copy")"; fi
  return $rc
}

# A run cut short is rolled back (or finished) first: the state it leaves
# decides what this one does.
said=$(runner_status)
cut_short=$(printf '%s\n' "$said" | grep '^an installation was interrupted' || true)
state=$(printf '%s\n' "$said" | tail -n 1)
if [ -n "$cut_short" ] && [ "$action" != status ]; then
  rc=0
  play "$package" leftovers || rc=$?
  if [ $rc -ne 0 ]; then exit $rc; fi
  state=$(registered)
fi
# An installation by an earlier form of this script has no registration.
if [ "$state" = "not installed" ] && [ -f "$earlier_copy" ]; then state="installed earlier kept"; fi

case $action in
  status)
    if [ -n "$cut_short" ]; then echo "$cut_short"; exit 0; fi
    case $state in
      "not installed") echo "not installed" ;;
      *" kept")
        copy=$(kept_package)
        [ -n "$copy" ] || copy=$earlier_copy
        if cmp -s "$package" "$copy"; then echo "installed"; else echo "outdated"; fi ;;
      *)
        # Without a whole kept copy the registered version tells.
        version=${state#installed }
        if [ "${version% *}" = "$(built_version)" ]; then echo "installed"; else echo "outdated"; fi ;;
    esac ;;
  install)
    if [ "$state" != "not installed" ]; then echo "package.sh: the package is installed already (upgrade or uninstall it)" >&2; exit 1; fi
    install_built ;;
  upgrade)
    install_built ;;
  uninstall)
    if [ "$state" = "not installed" ]; then
      # What an earlier uninstall could not remove goes now, as far as it can.
      rc=0
      left=$(play "$package" leftovers) || rc=$?
      if [ $rc -ne 0 ] || [ "$left" != "result 0" ]; then echo "$left"; exit $rc; fi
      echo "package.sh: the package is not installed" >&2; exit 1
    fi
    uninstall_installed "$state" ;;
esac
