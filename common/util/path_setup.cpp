// The one-time extension of the process's Windows "Path" by the maker's
// common-files folder.
#include "common/util/path_setup.h"

#include <mutex>
#include <optional>

#include "common/util/vendor_folders.h"
#include "common/util/windows_folders.h"
#include "platform/path_setup/path_marker.h"
#include "platform/process/environment.h"

namespace common {
namespace {

// The Windows MAX_PATH buffer the vendor path must fit, terminator included.
constexpr std::size_t kVendorPathCapacity = 260;

struct VendorPath {
  std::mutex mutex;
  std::string path;
};

VendorPath& ModuleVendorPath() {
  static VendorPath vendor_path;
  return vendor_path;
}

}  // namespace

bool InitCommonFilesVendorPath() {
  const std::optional<std::string> folder = folders::CommonFiles();
  if (!folder || folder->empty()) return false;
  std::string path = *folder;
  if (path.back() != '\\') path += '\\';
  path += kVendorCompany;
  path += '\\';
  if (path.size() + 1 > kVendorPathCapacity) return false;
  VendorPath& vendor_path = ModuleVendorPath();
  std::lock_guard lock(vendor_path.mutex);
  vendor_path.path = std::move(path);
  return true;
}

std::string CommonFilesVendorPath() {
  VendorPath& vendor_path = ModuleVendorPath();
  std::lock_guard lock(vendor_path.mutex);
  return vendor_path.path;
}

bool PrependToPath(const std::string& marker) {
  // The marker first: a process whose PATH was extended (by a parent, say)
  // needs no vendor path of its own.
  if (platform::get_environment_variable(marker)) return true;
  const std::string vendor_path = CommonFilesVendorPath();
  if (vendor_path.empty()) return false;
  switch (platform::prepend_to_windows_path_once(marker, vendor_path)) {
    case platform::PathPrepend::kPrepended:
    case platform::PathPrepend::kAlreadyMarked:
      return true;
    case platform::PathPrepend::kNoPath:
    case platform::PathPrepend::kFailed:
      break;
  }
  return false;
}

bool AddCommonFilesToPath(const std::string& marker) { return InitCommonFilesVendorPath() && PrependToPath(marker); }

}  // namespace common
