// The HAL road's installation record and the checks a job makes against it.
#include "tools/main_job/hal_road_record.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "lld/util/device_class_key.h"
#include "platform/com/class_registry.h"
#include "platform/devices/device_tree.h"
#include "platform/files/path_mapping.h"
#include "platform/registry/registry_key.h"
#include "platform/service/service_database.h"
#include "platform/text/case_fold.h"
#include "tools/main_job/placed_copy.h"

namespace mainjob {

namespace {

// The front end's own key, apart from anything the package installs.
constexpr const char* kRecordKey = "SOFTWARE\\dune9x-scan";
// The whole record, several lines long, is this single string value, so deleting the value forgets
// all of it.
constexpr const char* kRecordValue = "HalRoad";

// One record line. An empty identity leaves a space right before the line break, the mark
// HalRoadCurrent searches for.
std::string Line(std::string_view what, std::string_view name, std::string_view identity) {
  return std::string(what) + " " + std::string(name) + " " + std::string(identity) + "\n";
}

}  // namespace

// A missing key, a missing value and a failed read all give nullopt, which HalRoadCurrent takes as
// not installed.
std::optional<std::string> StoredHalRoadRecord() {
  platform::RegistryKey key;
  std::string record;
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine).open(kRecordKey, platform::kKeyRead, key) !=
          platform::kErrorSuccess ||
      key.get_string(kRecordValue, record) != platform::kErrorSuccess) {
    return std::nullopt;
  }
  return record;
}

namespace {

// A missing value matches nothing, not even an empty wanted text; letter case is ignored.
bool SameText(const std::optional<std::string>& value, std::string_view wanted) {
  return value && platform::iequals(*value, wanted);
}

// The scanner's node is installed with its driver key, the service runs the
// HAL copy, the modules' classes name their placed files, and the device
// values name the scanner and its HAL: what another program (an uninstall, a
// registration tool) may have taken back.
bool StillRegistered(const platform::MachineRoot& root, const HalRoadScanner& scanner) {
  const std::string driver_key = std::string(platform::kImagingClassGuid) + "\\" + scanner.class_key_index;
  std::vector<platform::DeviceInterface> present;
  if (platform::present_device_interfaces(root, platform::kImagingClassGuid, present) != platform::kErrorSuccess ||
      std::none_of(present.begin(), present.end(), [&](const platform::DeviceInterface& node) {
        // Both must hold for the same node: the scanner's path under another driver key does not
        // count.
        return platform::iequals(node.symbolic_name, scanner.symbolic_name) &&
               platform::iequals(node.driver_key, driver_key);
      })) {
    return false;
  }
  platform::ServiceConfig service;
  const std::string program = HalProgramPath(scanner.class_key_index);
  // The service's path is compared with its quotes and nothing after them, so an entry with added
  // arguments counts as changed.
  if (platform::query_service(HalServiceName(scanner.class_key_index), service) != platform::kErrorSuccess ||
      !platform::iequals(service.binary_path, "\"" + program + "\"")) {
    return false;
  }
  for (const HalRoadModule& module : kHalRoadModules) {
    // Each class is looked up in its module's own registry view; the progress view's is the 32-bit
    // one, and a lookup elsewhere could miss it or find another entry.
    if (!SameText(platform::class_server_entry(module.clsid, "InprocServer32", module.view), module.windows_path)) {
      return false;
    }
  }
  platform::RegistryKey key;
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
          .open(std::string(lld::kImageClassKey) + "\\" + scanner.class_key_index, platform::kKeyRead, key) !=
      platform::kErrorSuccess) {
    return false;
  }
  // HAL_PATH holds the program without the quotes that the service entry has.
  const std::pair<const char*, std::string> values[] = {
      {"SymbolicName", scanner.symbolic_name},
      {"SerialNumber", scanner.serial},
      {"HAL_PATH", program},
      {"HAL_CLSID", HalClassIdText()},
  };
  for (const auto& [name, wanted] : values) {
    std::string value;
    if (key.get_string(name, value) != platform::kErrorSuccess || !platform::iequals(value, wanted)) return false;
  }
  return true;
}

}  // namespace

// The text is compared as a whole, so the order and wording of the lines are part of the format:
// changing either makes stored records mismatch and the next job install again. A new serial
// number or symbolic name does the same, even with unchanged files.
std::string HalRoadBuild(const HalRoadFiles& files, const HalRoadScanner& scanner) {
  std::string record = Line("scanner", scanner.class_key_index, scanner.symbolic_name + " " + scanner.serial);
  for (const std::string* built : {&files.hal_program, &files.memmgr, &files.inproc, &files.progress_view}) {
    record += Line("built", *built, FileIdentity(*built));
  }
  return record;
}

// Describes the files as they are at the time of the call. It is used once after installing, to
// complete the record, and again in later jobs, to notice a placed file that was replaced or
// removed since.
std::string HalRoadPlaced(const platform::MachineRoot& root, const HalRoadScanner& scanner) {
  std::string record;
  auto place = [&](const std::string& windows_path) {
    const platform::MappedPath mapped = platform::map_windows_path(windows_path, root);
    // A path that cannot be mapped still gets its line, with an empty identity, so the record
    // cannot pass as current.
    record += Line("placed", windows_path, mapped ? FileIdentity(mapped.host()) : std::string());
  };
  place(HalProgramPath(scanner.class_key_index));
  for (const HalRoadModule& module : kHalRoadModules) place(module.windows_path);
  return record;
}

bool HalRoadCurrent(const platform::MachineRoot& root, const std::string& build, const HalRoadScanner& scanner) {
  const std::optional<std::string> stored = StoredHalRoadRecord();
  // A file that could not be read has no identity and matches nothing.
  if (!stored || *stored != build + HalRoadPlaced(root, scanner) || stored->find(" \n") != std::string::npos) {
    return false;
  }
  // The record covers files only, so the registrations are checked separately, once the texts
  // agree.
  return StillRegistered(root, scanner);
}

// Runs before anything is placed. If the old record cannot be removed, the exception stops the
// installation, since that record could otherwise vouch for files half replaced.
void ForgetHalRoad() {
  platform::RegistryKey key;
  const platform::Win32Error opened =
      platform::RegistryKey::predefined(platform::RootKey::LocalMachine).open(kRecordKey, platform::kKeyAllAccess, key);
  // No key means no record was kept, so there is nothing to remove.
  if (opened == platform::kErrorFileNotFound) return;
  platform::Win32Error error = opened;
  // Only the value goes; the key stays. A failed opening skips this and is reported by the check
  // below.
  if (error == platform::kErrorSuccess) error = key.delete_value(kRecordValue);
  if (error != platform::kErrorSuccess && error != platform::kErrorFileNotFound) {
    throw std::runtime_error("cannot remove the record of the HAL road's installation: " +
                             platform::describe_win32_error(error));
  }
}

// Creates the key instead of just opening it, because ForgetHalRoad accepts a missing one. The
// value is written only when that succeeded.
bool RecordHalRoad(const std::string& record) {
  platform::RegistryKey key;
  return platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                 .create(kRecordKey, platform::kKeyAllAccess, key) == platform::kErrorSuccess &&
         key.set_string(kRecordValue, record) == platform::kErrorSuccess;
}

}  // namespace mainjob
