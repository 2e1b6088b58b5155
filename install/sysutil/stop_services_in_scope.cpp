// Services stopped while a scope lives, found by name or by the image class's HAL paths.
#include "install/sysutil/stop_services_in_scope.h"

#include <algorithm>
#include <cctype>

#include "install/sysutil/trace_log.h"
#include "platform/registry/registry_key.h"

namespace sysutil {

namespace {

// Takes services down when items are built and brings them back when the items are destroyed.
// Names come straight from the caller or from the HAL_PATH values of the devices under one class
// key, cut down to the executable's name and filtered by a text. Each item remembers whether it
// has to restart its service, and the list owns the items, so its lifetime is the time the
// services stay down.
constexpr const char* kImageClassKey = "SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
constexpr std::uint32_t kMaxNameChars = 260;

}  // namespace

CStopServiceInScope::CStopServiceInScope(std::string name, const ServiceWaits& waits)
    : name_(std::move(name)), waits_(waits) {
  const StopOutcome outcome = StopServiceWithOutcome(name_, waits_);
  bStopped = outcome.stopped;
  // A service whose process had to be ended is down all the same and must come back.
  bRestart = outcome.stopped || outcome.process_ended;
  // Tests bStopped and not bRestart, so a service brought down by ending its process is logged as
  // a failed stop as well.
  if (!bStopped) WriteCoInstallerLog("Failed to stop Service %s", name_.c_str());
}

CStopServiceInScope::~CStopServiceInScope() {
  // A destructor has no result to hand back, so a failed restart shows up in the log alone.
  if (bRestart && !StartService(name_, waits_)) WriteCoInstallerLog("Failed to start Service %s", name_.c_str());
}

// The standard leaves the order in which a vector destroys its elements open, so they are popped
// from the back one by one.
CStopServicesInScope::~CStopServicesInScope() {
  while (!items_.empty()) items_.pop_back();
}

void CStopServicesInScope::AddService(std::string name) {
  items_.push_back(std::make_unique<CStopServiceInScope>(std::move(name), waits_));
}

std::string hal_service_name(std::string_view hal_path) {
  std::string upper(hal_path);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const std::size_t slash = upper.rfind('\\');
  const std::size_t exe = upper.find(".EXE");
  // "C:\Drv\Hal.exe" has its last backslash at 6 and ".EXE" at 10, which leaves the 3 characters
  // "HAL". In "C:\A.exe\B" the ".EXE" comes before the last backslash, so the result is empty.
  if (slash == std::string::npos || exe == std::string::npos || exe < slash) return {};
  return upper.substr(slash + 1, exe - slash - 1);
}

void CStopServicesInScope::ApplyToHALServices(std::string_view text) {
  for (std::string& service : HALServiceNames(text)) AddService(std::move(service));
}

std::vector<std::string> HALServiceNames(std::string_view text) {
  std::vector<std::string> names;
  platform::RegistryKey image_class;
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
          .open(kImageClassKey, platform::kKeyRead, image_class) != platform::kErrorSuccess)
    return names;
  platform::RegistryKeyInfo info;
  if (image_class.query_info(info) != platform::kErrorSuccess) return names;
  for (std::uint32_t index = 0; index < info.subkeys; ++index) {
    std::string subkey_name;
    // A device that can't be read is passed over, and the search goes on with the next index.
    if (image_class.enum_key(index, subkey_name, kMaxNameChars) != platform::kErrorSuccess) continue;
    platform::RegistryKey device;
    if (image_class.open(subkey_name, platform::kKeyRead, device) != platform::kErrorSuccess) continue;
    std::string hal_path;
    // Strings only, used as stored: an expandable path is not expanded.
    if (device.get_string("HAL_PATH", hal_path) != platform::kErrorSuccess || hal_path.size() >= kMaxNameChars)
      continue;
    const std::string service = hal_service_name(hal_path);
    // The name is upper-cased but `text` is not, so lower-case letters in `text` match nothing,
    // while an empty `text` matches every name. Two devices with the same path add the name twice.
    if (!service.empty() && service.find(text) != std::string::npos) names.push_back(service);
  }
  return names;
}

}  // namespace sysutil
