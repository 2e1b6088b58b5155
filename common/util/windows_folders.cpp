// The Windows folders this library names, and where a Windows path lies in the
// machine root.
#include "common/util/windows_folders.h"

#include <exception>
#include <system_error>
#include <vector>

#include "platform/base/bitness.h"
#include "platform/machine/machine_root.h"

namespace common::folders {
namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// The entry of `directory` named `name` in any case; `name` itself when none exists.
std::string ExistingCase(const std::filesystem::path& directory, const std::string& name) {
  std::error_code ec;
  if (std::filesystem::exists(directory / name, ec)) return name;
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string candidate = it->path().filename().string();
    if (SameNameIgnoringCase(candidate, name)) return candidate;
  }
  return name;
}

}  // namespace

std::optional<std::string> CommonAppData() { return std::string("C:\\ProgramData"); }

std::optional<std::string> CommonFiles() {
  if (platform::process_bitness() == platform::Bitness::X86) return CommonFilesX86();
  return std::string("C:\\Program Files\\Common Files");
}

std::optional<std::string> CommonFilesX86() { return std::string("C:\\Program Files (x86)\\Common Files"); }

std::optional<std::filesystem::path> HostPath(const std::string& windows_path) {
  if (windows_path.size() < 3 || FoldAscii(windows_path[0]) != 'c' || windows_path[1] != ':' ||
      (windows_path[2] != '\\' && windows_path[2] != '/')) {
    return std::nullopt;
  }
  try {
    std::filesystem::path host = platform::MachineRoot::current().drive_c();
    std::size_t start = 3;
    while (start <= windows_path.size()) {
      std::size_t end = windows_path.find_first_of("\\/", start);
      if (end == std::string::npos) end = windows_path.size();
      const std::string component = windows_path.substr(start, end - start);
      start = end + 1;
      if (component.empty() || component == ".") continue;
      if (component == "..") return std::nullopt;
      host /= ExistingCase(host, component);
    }
    return host;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace common::folders
