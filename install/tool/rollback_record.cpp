// The tool's rollback record: an INI file and backup copies beside it.
#include "install/tool/rollback_record.h"

#include <filesystem>
#include <set>
#include <sstream>
#include <vector>

#include "platform/devices/device_list.h"
#include "platform/devices/device_setup.h"
#include "platform/difx/driver_store.h"
#include "platform/files/ini_file.h"
#include "platform/devices/device_installation.h"
#include "platform/devices/device_tree.h"
#include "platform/files/path_mapping.h"
#include "platform/files/placed_file.h"
#include "platform/files/same_content.h"
#include "platform/registry/registry_key.h"
#include "platform/security/file_security.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/text/case_fold.h"

namespace installer {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRecordSuffix = ".RB";
constexpr const char* kBackupSuffix = ".RBK";

const char* OutcomeText(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Running: return "running";
    case RunOutcome::Undone: return "undone";
    case RunOutcome::Installed: return "installed";
    case RunOutcome::Untouched: return "untouched";
  }
  return "running";
}

bool Exists(const std::string& windows_path) {
  const platform::MappedPath path = platform::map_windows_path(windows_path);
  std::error_code error;
  return path && fs::exists(fs::symlink_status(path.host(), error));
}

// A copy with the source's bytes and mode (a program stays runnable) that
// appears whole or not at all; a program running from the target keeps
// running from what it started with.
bool CopyWhole(const std::string& from, const std::string& to) {
  const platform::MappedPath source = platform::map_windows_path(from);
  const platform::MappedPath target = platform::map_windows_path(to);
  if (!source || !target) return false;
  // Still in place and unchanged: nothing to write back, even where the
  // folder is read-only.
  if (platform::same_content(source.host(), target.host())) return true;
  return !platform::place_copy_of(source.host(), target.host());
}

// "<sid> <mask>,<sid> <mask>" ("" for an empty list).
std::string EncodeDacl(const std::vector<platform::AccessEntry>& dacl) {
  std::string text;
  for (const platform::AccessEntry& entry : dacl) {
    if (!text.empty()) text += ",";
    text += entry.sid + " " + std::to_string(entry.mask);
  }
  return text;
}

std::vector<platform::AccessEntry> DecodeDacl(const std::string& text) {
  std::vector<platform::AccessEntry> dacl;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    std::istringstream fields(item);
    platform::AccessEntry entry;
    if (fields >> entry.sid >> entry.mask) dacl.push_back(entry);
  }
  return dacl;
}

// The SymbolicName a node's driver key holds (the scanner it is the device
// of); empty without a driver or a name.
std::string SymbolicNameOf(const platform::DeviceNode& node) {
  if (node.driver_key.empty()) return {};
  platform::RegistryKey key;
  std::string name;
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
          .open(std::string(platform::kClassKeyRoot) + node.driver_key,
                platform::kKeyQueryValue | platform::kKeyWow64_64Key, key) == platform::kErrorSuccess) {
    key.get_string("SymbolicName", name);
  }
  return name;
}

std::vector<platform::DeviceNode> AllNodes() {
  std::vector<platform::DeviceNode> nodes;
  platform::list_device_nodes(platform::MachineRoot::current(), "", platform::kDigcfAllClasses, nodes);
  return nodes;
}

// The class store's keys a registration makes when they are missing, which
// no unregistration takes away: a fresh install's rollback removes those it
// made, and every component category it added.
constexpr const char* kClassStore = "SOFTWARE\\Classes";
constexpr const char* kClassStoreRoots[] = {"AppID", "TypeLib", "Wow6432Node\\CLSID", "Component Categories"};
constexpr const char* kCategories = "SOFTWARE\\Classes\\Component Categories";

platform::RegistryKey Machine() { return platform::RegistryKey::predefined(platform::RootKey::LocalMachine); }

std::vector<std::string> SubkeysOf(const std::string& path) {
  std::vector<std::string> names;
  platform::RegistryKey key;
  if (Machine().open(path, platform::kKeyRead | platform::kKeyWow64_64Key, key) != platform::kErrorSuccess) return names;
  std::string name;
  for (std::uint32_t i = 0; key.enum_key(i, name) == platform::kErrorSuccess; ++i) names.push_back(name);
  return names;
}

bool KeyExists(const std::string& path) {
  platform::RegistryKey key;
  return Machine().open(path, platform::kKeyRead | platform::kKeyWow64_64Key, key) == platform::kErrorSuccess;
}

// What the class store holds before a fresh install registers anything.
bool KeepClassStore(platform::IniFile& record) {
  for (const char* root : kClassStoreRoots) {
    if (record.write_string("ClassStore", root, KeyExists(std::string(kClassStore) + "\\" + root) ? "1" : "0") !=
        platform::kErrorSuccess) {
      return false;
    }
  }
  for (const std::string& category : SubkeysOf(kCategories)) {
    if (record.write_string("Categories", category, "1") != platform::kErrorSuccess) return false;
  }
  return true;
}

// The categories the run added, then the roots it made once empty.
void RestoreClassStore(const platform::IniFile& record) {
  if (record.key_names("ClassStore").empty()) return;
  std::set<std::string> before;
  for (const std::string& category : record.key_names("Categories")) before.insert(platform::ascii_lower(category));
  platform::RegistryKey categories;
  if (Machine().open(kCategories, platform::kKeyAllAccess | platform::kKeyWow64_64Key, categories) ==
      platform::kErrorSuccess) {
    for (const std::string& category : SubkeysOf(kCategories)) {
      if (!before.count(platform::ascii_lower(category))) categories.delete_tree(category);
    }
  }
  for (const char* root : kClassStoreRoots) {
    if (record.get_string("ClassStore", root, "1") == "1") continue;
    const std::string path = std::string(kClassStore) + "\\" + root;
    platform::RegistryKey key;
    platform::RegistryKeyInfo info;
    if (Machine().open(path, platform::kKeyRead | platform::kKeyWow64_64Key, key) == platform::kErrorSuccess &&
        key.query_info(info) == platform::kErrorSuccess && info.subkeys == 0 && info.values == 0) {
      Machine().delete_key(path, platform::kKeyWow64_64Key);
    }
  }
}

}  // namespace

RollbackRecord::RollbackRecord(std::string folder, std::string model)
    : folder_(std::move(folder)), model_(std::move(model)) {}

std::string RollbackRecord::record_path() const { return folder_ + "\\" + model_ + kRecordSuffix; }

bool RollbackRecord::exists() const { return Exists(record_path()); }

bool RollbackRecord::begin(bool installed_before) {
  if (exists()) return true;
  platform::IniFile record(record_path());
  return record.write_string("State", "InstalledBefore", installed_before ? "1" : "0") == platform::kErrorSuccess &&
         record.write_string("State", "Outcome", OutcomeText(RunOutcome::Running)) == platform::kErrorSuccess &&
         (installed_before || KeepClassStore(record));
}

bool RollbackRecord::installed_before() const {
  return platform::IniFile(record_path()).get_string("State", "InstalledBefore", "0") == "1";
}

RunOutcome RollbackRecord::outcome() const {
  const std::string text = platform::IniFile(record_path()).get_string("State", "Outcome", "");
  if (text == OutcomeText(RunOutcome::Undone)) return RunOutcome::Undone;
  if (text == OutcomeText(RunOutcome::Installed)) return RunOutcome::Installed;
  if (text == OutcomeText(RunOutcome::Untouched)) return RunOutcome::Untouched;
  return RunOutcome::Running;
}

void RollbackRecord::set_outcome(RunOutcome outcome) {
  platform::IniFile(record_path()).write_string("State", "Outcome", OutcomeText(outcome));
}

void RollbackRecord::set_cause(const std::string& cause) {
  if (exists()) platform::IniFile(record_path()).write_string("State", "Cause", cause);
}

std::string RollbackRecord::cause() const {
  return platform::IniFile(record_path()).get_string("State", "Cause", "");
}

bool RollbackRecord::keep(const std::string& windows_path) {
  platform::IniFile record(record_path());
  const std::vector<std::string> kept = record.key_names("Kept");
  for (const std::string& key : kept) {
    if (record.get_string("Kept", key, "") == windows_path) return true;
  }
  if (!Exists(windows_path)) return true;
  const std::string key = std::to_string(kept.size());
  const std::string backup = folder_ + "\\" + model_ + "_" + key + kBackupSuffix;
  if (!CopyWhole(windows_path, backup)) return false;
  // The owner and access list too: the install takes the file over.
  platform::FileSecurity security;
  if (platform::get_file_security(windows_path, security) != platform::kErrorSuccess) return false;
  return record.write_string("Owner", key, security.owner) == platform::kErrorSuccess &&
         record.write_string("Access", key, security.dacl ? EncodeDacl(*security.dacl) : "none") ==
             platform::kErrorSuccess &&
         record.write_string("Kept", key, windows_path) == platform::kErrorSuccess;
}

bool RollbackRecord::keep_device(const std::string& instance_id, const std::string& package_inf) {
  platform::NodeRecord node;
  if (platform::read_node_record(platform::MachineRoot::current(), instance_id, node) != platform::kErrorSuccess) {
    return false;
  }
  platform::IniFile record(record_path());
  const std::string section = "Device" + std::to_string(record.key_names("Devices").size());
  bool written = record.write_string(section, "InstanceId", node.instance_id) == platform::kErrorSuccess &&
                 record.write_string(section, "SetupClass", node.setup_class) == platform::kErrorSuccess &&
                 record.write_string(section, "Present", node.present ? "1" : "0") == platform::kErrorSuccess &&
                 record.write_string(section, "Enabled", node.enabled ? "1" : "0") == platform::kErrorSuccess &&
                 record.write_string(section, "BusPath", node.bus_path) == platform::kErrorSuccess &&
                 record.write_string(section, "Package", package_inf) == platform::kErrorSuccess;
  for (const platform::DeviceNode& present : AllNodes()) {
    if (written && platform::iequals(present.instance_id, instance_id)) {
      written = record.write_string(section, "SymbolicName", SymbolicNameOf(present)) == platform::kErrorSuccess;
    }
  }
  for (std::size_t i = 0; written && i < node.hardware_ids.size(); ++i) {
    written = record.write_string(section, "HardwareId" + std::to_string(i), node.hardware_ids[i]) ==
              platform::kErrorSuccess;
  }
  // The device's own HAL copy: an install binds the node again with a copy of
  // its own program, which a rollback gives back with the other files.
  const std::string program = platform::installed_device_program(platform::MachineRoot::current(), instance_id);
  if (written && !program.empty()) {
    written = keep(program) && record.write_string(section, "Program", program) == platform::kErrorSuccess;
  }
  // Listed last: a node is restored only once its whole section is written.
  return written && record.write_string("Devices", section, "1") == platform::kErrorSuccess;
}

namespace {

// A kept node back on the machine, bound to its package; a node already
// back with a driver (the bus gave it back and it was bound) is left. A
// scanner that got a device of its own meanwhile (the monitor, started by
// the install, met it without one) keeps that one: one scanner, one device.
bool RestoreDevice(const platform::IniFile& record, const std::string& section) {
  platform::NodeRecord node;
  node.instance_id = record.get_string(section, "InstanceId", "");
  node.setup_class = record.get_string(section, "SetupClass", "");
  node.present = record.get_string(section, "Present", "0") == "1";
  node.enabled = record.get_string(section, "Enabled", "1") == "1";
  node.bus_path = record.get_string(section, "BusPath", "");
  for (int i = 0;; ++i) {
    const std::string id = record.get_string(section, "HardwareId" + std::to_string(i), "");
    if (id.empty()) break;
    node.hardware_ids.push_back(id);
  }
  const platform::MachineRoot root = platform::MachineRoot::current();
  const std::string symbolic = record.get_string(section, "SymbolicName", "");
  if (!symbolic.empty()) {
    for (const platform::DeviceNode& other : AllNodes()) {
      if (!platform::iequals(other.instance_id, node.instance_id) && platform::iequals(SymbolicNameOf(other), symbolic)) {
        return true;
      }
    }
  }
  const platform::Win32Error restored = platform::restore_node(root, node);
  if (restored == platform::kErrorAlreadyExists) {
    for (const platform::DeviceNode& present : AllNodes()) {
      if (platform::iequals(present.instance_id, node.instance_id) && !present.driver_key.empty()) return true;
    }
  } else if (restored != platform::kErrorSuccess) {
    return false;
  }
  const std::string package = record.get_string(section, "Package", "");
  return package.empty() ||
         platform::difx::bind_device(package, node.instance_id, symbolic) == platform::kErrorSuccess;
}

// The program a service's command line starts (quoted or not), lower case.
std::string ServiceProgram(const std::string& command) {
  const std::string lower = platform::ascii_lower(command);
  const std::size_t begin = lower.starts_with("\"") ? 1 : 0;
  const std::size_t exe = lower.find(".exe", begin);
  return exe == std::string::npos ? std::string() : lower.substr(begin, exe + 4 - begin);
}

// A service whose program was written back while it ran the replaced build
// (the device's HAL copy, the monitor) starts again from the program as it was.
void RestartServicesOf(const std::set<std::string>& written_back) {
  if (written_back.empty()) return;
  platform::RegistryKey services;
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
          .open("SYSTEM\\CurrentControlSet\\Services", platform::kKeyRead | platform::kKeyWow64_64Key, services) !=
      platform::kErrorSuccess) {
    return;
  }
  std::vector<std::string> names;
  std::string name;
  for (std::uint32_t i = 0; services.enum_key(i, name) == platform::kErrorSuccess; ++i) names.push_back(name);
  for (const std::string& service : names) {
    platform::ServiceConfig config;
    platform::ServiceStatus status;
    if (platform::query_service(service, config) != platform::kErrorSuccess ||
        !written_back.count(ServiceProgram(config.binary_path)) ||
        platform::query_service_status(service, status) != platform::kErrorSuccess ||
        status.current_state != platform::kServiceRunning) {
      continue;
    }
    platform::stop_service_and_wait(service, platform::service_control_timeout_ms(), status);
    platform::start_service(service);
  }
}

}  // namespace

bool RollbackRecord::restore() const {
  const platform::IniFile record(record_path());
  bool whole = true;
  std::set<std::string> written_back;  // lower case
  // A kept device's HAL copy is written back where its node has it now; a
  // node that comes back below gets its copy from the program written back.
  std::set<std::string> unplaced_copies;  // lower case
  for (const std::string& section : record.key_names("Devices")) {
    const std::string program = record.get_string(section, "Program", "");
    if (!program.empty() &&
        !platform::iequals(platform::installed_device_program(platform::MachineRoot::current(),
                                                               record.get_string(section, "InstanceId", "")),
                           program)) {
      unplaced_copies.insert(platform::ascii_lower(program));
    }
  }
  for (const std::string& key : record.key_names("Kept")) {
    const std::string path = record.get_string("Kept", key, "");
    const std::string backup = folder_ + "\\" + model_ + "_" + key + kBackupSuffix;
    if (path.empty() || !Exists(backup) || unplaced_copies.count(platform::ascii_lower(path))) continue;
    if (const platform::MappedPath host = platform::map_windows_path(path);
        !host || !platform::same_content(platform::map_windows_path(backup).host(), host.host())) {
      written_back.insert(platform::ascii_lower(path));
    }
    if (!CopyWhole(backup, path)) {
      whole = false;
      continue;
    }
    platform::FileSecurity security;
    security.owner = record.get_string("Owner", key, "");
    const std::string access = record.get_string("Access", key, "none");
    if (access != "none") security.dacl = DecodeDacl(access);
    if (!security.owner.empty() && platform::restore_file_security(path, security) != platform::kErrorSuccess) {
      whole = false;
    }
  }
  if (!installed_before()) RestoreClassStore(record);
  // After the files: a node's installation copies the HAL program written back above.
  const bool devices = restore_devices();
  RestartServicesOf(written_back);
  return devices && whole;
}

bool RollbackRecord::restore_devices() const {
  // A device installation the ended run left half-made is made whole first.
  platform::finish_device_installations(platform::MachineRoot::current());
  const platform::IniFile record(record_path());
  bool whole = true;
  for (const std::string& section : record.key_names("Devices")) {
    if (!RestoreDevice(record, section)) whole = false;
  }
  return whole;
}

void RollbackRecord::clear_all(const std::string& folder) {
  const platform::MappedPath mapped = platform::map_windows_path(folder);
  std::error_code error;
  if (!mapped || !fs::is_directory(mapped.host(), error)) return;
  for (const fs::directory_entry& entry : fs::directory_iterator(mapped.host(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(kRecordSuffix) || name.ends_with(kBackupSuffix)) fs::remove(entry.path(), error);
  }
}

}  // namespace installer
