#!/usr/bin/env bash
# Installs every Debian package the project needs (quiet when all are there)
# and configures and builds one lane: plain (default), asan, tsan, fuzz or x86.
# Targets named after the lane are built alone (with what they need):
#   bash scripts/setup.sh plain dune9x-scan
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
lane=${1:-plain}
targets=("${@:2}")

packages=(
  build-essential cmake ninja-build ccache pkg-config
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 libxml2-dev libpng-dev libisal-dev
  locales
  qtbase5-dev qttools5-dev qttools5-dev-tools qttranslations5-l10n xvfb xauth
)
# The x86 lane: the multilib compiler, 32-bit SQLite and libpng from the i386
# architecture, and GoogleTest's sources to build it 32-bit.
if [ "$lane" = x86 ]; then
  packages+=(g++-multilib libsqlite3-dev:i386 libpng-dev:i386 googletest)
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
  # The sanitizer lanes need file and line in their reports, not full debug
  # information, which costs them much of their build time.
  local line_tables=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
                     -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
  case "$lane" in
    plain) dir=build ;;
    asan)  dir=build-asan; args+=(-DDUNE9X_SANITIZE=address -DDUNE9X_BENCH=OFF "${line_tables[@]}"
                                  "-DDUNE9X_TEST_LABELS=unit;threaded") ;;
    tsan)  dir=build-tsan; args+=(-DDUNE9X_SANITIZE=thread -DDUNE9X_BENCH=OFF "${line_tables[@]}"
                                  -DDUNE9X_TEST_LABELS=threaded) ;;
    fuzz)  dir=build-fuzz; args+=(-DDUNE9X_FUZZ=ON -DDUNE9X_FUZZ_SECONDS=${DUNE9X_FUZZ_SECONDS:-15} -DDUNE9X_BENCH=OFF -DDUNE9X_TESTS=OFF
                                  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
    x86)   dir=build-x86; args+=(-DDUNE9X_X86=ON -DDUNE9X_BENCH=OFF) ;;
    *) echo "setup: unknown lane '$lane' (plain, asan, tsan, fuzz, x86)" >&2; exit 2 ;;
  esac
  # One build of a build folder at a time: two at once (two terminals running
  # scripts/package.sh or main-job.sh on one checkout) would write the same
  # files together. The second waits for the first, and says so; the lock
  # goes with this script, never with what the build starts (fd 9 closed).
  mkdir -p "$here/$dir"
  exec 9>>"$here/$dir/.build.lock"
  if ! flock -n 9; then
    echo "setup: another build of $dir is running; waiting for it to end" >&2
    flock 9
  fi
  cmake -S "$here" -B "$here/$dir" "${args[@]}" >/dev/null 9>&-
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$here/$dir" --target "${targets[@]}" 9>&-
  elif [ "$lane" = fuzz ]; then
    cmake --build "$here/$dir" --target fuzzers 9>&-
  else
    cmake --build "$here/$dir" 9>&-
  fi
  exec 9>&-
}

# Kernels built without 32-bit support (or with it switched off) cannot start
# i386 programs. There the x86 lane's programs run under qemu's user-mode
# emulator, registered for i386 ELF files with the kernel's binfmt_misc.
binfmt=/proc/sys/fs/binfmt_misc
ensure_32bit_programs_run() {
  local probe
  probe=$(mktemp -d)
  printf 'int main() { return 0; }\n' >"$probe/probe.c"
  gcc -m32 "$probe/probe.c" -o "$probe/probe"
  if "$probe/probe" 2>/dev/null; then
    rm -rf "$probe"
    return 0
  fi
  echo "setup: this kernel runs no 32-bit programs; running them under qemu-i386"
  packages=(qemu-user-static)
  install_missing_packages
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  [ -e "$binfmt/register" ] || $sudo mount -t binfmt_misc binfmt_misc "$binfmt"
  # 'F' opens the emulator now, so it serves every mount namespace.
  [ -e "$binfmt/qemu-i386" ] || printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' |
    $sudo tee "$binfmt/register" >/dev/null
  "$probe/probe"
  rm -rf "$probe"
}

# Builds from any clone of the project share one compiler cache: paths are
# taken relative to the checkout, and the build folder is left out of the hash.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1

install_missing_packages
if [ "$lane" = x86 ]; then ensure_32bit_programs_run; fi
configure_and_build
