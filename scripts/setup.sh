#!/usr/bin/env bash
# Installs every Debian package the project needs (quiet when all are there)
# and configures and builds one lane: plain (default), asan, tsan, fuzz or x86.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
lane=${1:-plain}

packages=(
  build-essential cmake ninja-build ccache pkg-config
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 libxml2-dev libpng-dev
)
# The x86 lane: the multilib compiler, 32-bit SQLite from the i386
# architecture, and GoogleTest's sources to build it 32-bit.
if [ "$lane" = x86 ]; then
  packages+=(g++-multilib libsqlite3-dev:i386 googletest)
fi

install_missing_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "setup: installing ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  if [ "$lane" = x86 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

configure_and_build() {
  local dir args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  case "$lane" in
    plain) dir=build ;;
    asan)  dir=build-asan; args+=(-DDUNE9X_SANITIZE=address -DDUNE9X_BENCH=OFF) ;;
    tsan)  dir=build-tsan; args+=(-DDUNE9X_SANITIZE=thread -DDUNE9X_BENCH=OFF) ;;
    fuzz)  dir=build-fuzz; args+=(-DDUNE9X_FUZZ=ON -DDUNE9X_FUZZ_SECONDS=${DUNE9X_FUZZ_SECONDS:-15} -DDUNE9X_BENCH=OFF -DDUNE9X_TESTS=OFF
                                  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
    x86)   dir=build-x86; args+=(-DDUNE9X_X86=ON -DDUNE9X_BENCH=OFF) ;;
    *) echo "setup: unknown lane '$lane' (plain, asan, tsan, fuzz, x86)" >&2; exit 2 ;;
  esac
  cmake -S "$here" -B "$here/$dir" "${args[@]}" >/dev/null
  if [ "$lane" = fuzz ]; then
    cmake --build "$here/$dir" --target fuzzers
  else
    cmake --build "$here/$dir"
  fi
}

install_missing_packages
configure_and_build
