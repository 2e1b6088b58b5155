// Fuzzes Windows path mapping: no input may map outside drive_c/, and every
// accepted path maps back to a Windows path.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"
#include "platform/machine/machine_creation.h"

namespace {

namespace fs = std::filesystem;

// One machine root for the whole run, with a few folders and links to meet;
// removed again when the fuzzer exits.
struct FuzzRoot {
  platform::MachineRoot root;
  ~FuzzRoot() {
    std::error_code ignored;
    fs::remove_all(root.directory(), ignored);
  }
};

const platform::MachineRoot& fuzz_root() {
  static const FuzzRoot fuzz{[] {
    std::string pattern = (fs::temp_directory_path() / "dune9x-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    platform::MachineRoot made{fs::path(pattern)};
    platform::create_machine(made);
    fs::create_directories(made.drive_c() / "Windows/System32");
    fs::create_directories(made.drive_c() / "Program Files/Kestrelon");
    fs::create_directory_symlink("/etc", made.drive_c() / "out");
    fs::create_directory_symlink("Windows", made.drive_c() / "win");
    return made;
  }()};
  return fuzz.root;
}

bool within(const fs::path& path, const fs::path& base) {
  const fs::path relative = path.lexically_normal().lexically_relative(base);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const platform::MachineRoot& root = fuzz_root();
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  platform::MappedPath mapped = platform::map_windows_path(path, root);
  (void)platform::normalize_windows_path(path);
  (void)platform::wow64_redirect(path, platform::Bitness::X86);
  if (!mapped) {
    if (mapped.message().empty() || mapped.error() == 0) std::abort();
    return 0;
  }
  if (!within(mapped.host(), root.drive_c())) std::abort();
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(mapped.host(), ec);
  if (!ec && !within(resolved, fs::weakly_canonical(root.drive_c()))) std::abort();
  if (!platform::host_to_windows_path(mapped.host(), root)) std::abort();
  return 0;
}
