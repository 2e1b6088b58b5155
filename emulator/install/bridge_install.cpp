// Placing the bridge library and its host program into a machine root.
#include "emulator/install/bridge_install.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files/known_folders.h"

namespace emulator {

namespace fs = std::filesystem;

namespace {

// Whether both files hold the same bytes.
bool same_content(const fs::path& a, const fs::path& b) {
  std::error_code error;
  if (!fs::is_regular_file(b, error) || fs::file_size(a, error) != fs::file_size(b, error) || error) return false;
  std::ifstream left(a, std::ios::binary);
  std::ifstream right(b, std::ios::binary);
  std::vector<char> one(1 << 16);
  std::vector<char> two(1 << 16);
  while (left && right) {
    left.read(one.data(), static_cast<std::streamsize>(one.size()));
    right.read(two.data(), static_cast<std::streamsize>(two.size()));
    if (left.gcount() != right.gcount() || !std::equal(one.begin(), one.begin() + left.gcount(), two.begin())) {
      return false;
    }
  }
  return left.eof() && right.eof();
}

// Copies beside the target, then renames over it: a running process keeps
// the old file it has mapped, new loads get the new one. A target that is
// the same already is left alone, so a machine whose disk is nearly full
// still starts (an uninstall needs no new room); a copy that fails goes.
void replace_file(const fs::path& from, const fs::path& to) {
  if (same_content(from, to)) return;
  const fs::path temp = to.string() + ".new." + std::to_string(::getpid());
  std::error_code error;
  fs::copy_file(from, temp, fs::copy_options::overwrite_existing, error);
  if (!error) fs::rename(temp, to, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw fs::filesystem_error("cannot place " + to.string(), error);
  }
}

}  // namespace

fs::path system_folder(const platform::MachineRoot& root) {
  return platform::known_folder_host_path(platform::KnownFolder::System, root).value();
}

fs::path install_bridge(const platform::MachineRoot& root) {
  root.prepare();
  const fs::path folder = system_folder(root);
  fs::create_directories(folder);
  const fs::path library = folder / "NvUSBScan.dll";
  replace_file(DUNE9X_USBHOST_BUILD_PATH, folder / "dune9x-usbhost");
  replace_file(built_bridge_library(), library);
  return library;
}

fs::path built_bridge_library() { return DUNE9X_NVUSB_BRIDGE_BUILD_PATH; }
fs::path built_bridge_missing_export_library() { return DUNE9X_NVUSB_BRIDGE_MISSING_EXPORT_BUILD_PATH; }

}  // namespace emulator
