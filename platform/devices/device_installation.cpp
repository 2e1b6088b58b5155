// The device's installation once its driver is bound, and its removal.
#include "platform/devices/device_installation.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/devices/device_setup.h"
#include "platform/devices/device_list.h"
#include "platform/devices/device_tree.h"
#include "platform/files/file_attributes.h"
#include "platform/files/inf_file.h"
#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"
#include "platform/files/placed_file.h"
#include "platform/files/same_content.h"
#include "platform/machine/machine_db.h"
#include "platform/process/process.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/registry_store.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/text/case_fold.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRegistrationWaitMs = 60000;
constexpr int kInstanceDigits = 10;
constexpr Win32Error kErrorTooManyNames = 68;  // every instance digit has a device

RegistryKey machine_key(const MachineRoot& root) {
  return RegistryKey::predefined(RootKey::LocalMachine, std::make_shared<RegistryStore>(root));
}

void create_table(MachineDb& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS device_installations ("
      " instance_id TEXT PRIMARY KEY COLLATE NOCASE,"
      " service TEXT NOT NULL,"
      " program TEXT NOT NULL,"
      " digit INTEGER NOT NULL)");
}

// A node whose installation began and did not end (the process was killed
// in it): the next finish_device_installations makes it again.
void create_pending_table(MachineDb& db) {
  db.exec("CREATE TABLE IF NOT EXISTS device_installations_pending (instance_id TEXT PRIMARY KEY COLLATE NOCASE)");
}

void set_pending(const MachineRoot& root, std::string_view instance_id, bool pending) {
  MachineDb db(root);
  create_pending_table(db);
  auto row = db.prepare(pending ? "INSERT OR IGNORE INTO device_installations_pending (instance_id) VALUES (?)"
                                : "DELETE FROM device_installations_pending WHERE instance_id = ?");
  row.bind(1, instance_id);
  row.step();
}

// Ends the process at the named step when the test hook asks for it, as a
// kill there would.
// With the once-variable, only the process that makes its marker file ends.
void step_reached(const char* step) {
  const char* wanted = std::getenv(kKillAtInstallationStepVariable);
  if (wanted == nullptr || std::string_view(wanted) != step) return;
  if (const char* once = std::getenv(kKillOnceMarkerVariable)) {
    const int marker = ::open(once, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (marker < 0) return;
    ::close(marker);
  }
  ::raise(SIGKILL);
}

struct InstalledCopy {
  std::string service;
  std::string program;  // Windows path
  int digit = 0;
};

std::optional<InstalledCopy> installed_copy(const MachineRoot& root, std::string_view instance_id) {
  MachineDb db(root);
  create_table(db);
  auto row = db.prepare("SELECT service, program, digit FROM device_installations WHERE instance_id = ?");
  row.bind(1, instance_id);
  if (!row.step()) return std::nullopt;
  return InstalledCopy{row.column_text(0), row.column_text(1), static_cast<int>(row.column_int(2))};
}

// The digits other nodes' copies have.
std::set<int> digits_in_use(const MachineRoot& root, std::string_view instance_id) {
  MachineDb db(root);
  create_table(db);
  std::set<int> used;
  auto rows = db.prepare("SELECT digit FROM device_installations WHERE instance_id <> ?");
  rows.bind(1, instance_id);
  while (rows.step()) used.insert(static_cast<int>(rows.column_int(0)));
  return used;
}

// "%10%" and "%16422%" (0x4000 + a CSIDL) become the folders they name.
std::string expand_directory_ids(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t open = text.find('%', at);
    const std::size_t close = open == std::string::npos ? std::string::npos : text.find('%', open + 1);
    if (close == std::string::npos) {
      out += text.substr(at);
      break;
    }
    const std::string id = text.substr(open + 1, close - open - 1);
    std::optional<std::string> folder;
    if (!id.empty() && id.size() < 7 && std::all_of(id.begin(), id.end(), [](char c) { return std::isdigit(c); })) {
      const int number = std::stoi(id);
      if (number == 10) folder = known_folder_path(KnownFolder::Windows, Bitness::X64);
      if (number == 11) folder = known_folder_path(KnownFolder::System, Bitness::X64);
      if (number >= 0x4000) folder = known_folder_path_from_csidl(number - 0x4000, Bitness::X64);
    }
    out += text.substr(at, open - at) + (folder ? *folder : text.substr(open, close - open + 1));
    at = close + 1;
  }
  return out;
}

// The key/value lines of the install section's DeviceData section.
std::map<std::string, std::string> device_data(const InfDocument& inf, const InfModel& model) {
  std::map<std::string, std::string> values;
  const std::optional<InfContext> named = inf.find_first_line(model.install_section, "DeviceData");
  const InfLine* line = named ? inf.line(*named) : nullptr;
  if (line == nullptr || line->fields.empty()) return values;
  for (std::optional<InfContext> at = inf.find_first_line(line->fields[0], std::nullopt); at;
       at = inf.find_next_line(*at)) {
    const InfLine* entry = inf.line(*at);
    if (entry != nullptr && entry->key && !entry->key->empty() && !entry->fields.empty()) {
      values[*entry->key] = expand_directory_ids(entry->fields[0]);
    }
  }
  return values;
}

// The model's description, numbered past other devices of the class that have it.
std::string unique_friendly_name(const MachineRoot& root, std::string_view class_guid, std::string_view own_key,
                                 const std::string& description) {
  std::set<std::string> taken;
  RegistryKey classes;
  if (machine_key(root).open(std::string(kClassKeyRoot) + std::string(class_guid), kKeyRead, classes) ==
      kErrorSuccess) {
    std::string name;
    for (std::uint32_t i = 0; classes.enum_key(i, name) == kErrorSuccess; ++i) {
      if (iequals(name, own_key)) continue;
      RegistryKey other;
      std::string friendly;
      if (classes.open(name, kKeyRead, other) == kErrorSuccess && other.get_string("FriendlyName", friendly) == kErrorSuccess) {
        taken.insert(fold_case(friendly));
      }
    }
  }
  std::string candidate = description;
  for (int n = 2; taken.count(fold_case(candidate)); ++n) candidate = description + " #" + std::to_string(n);
  return candidate;
}

// Copies beside the target and renames over it, so a reader never sees half a file.
Win32Error place_copy(const MachineRoot& root, const std::string& from, const std::string& to) {
  const MappedPath source = map_windows_path(from, root);
  const MappedPath target = map_windows_path(to, root);
  if (!source || !target) return kErrorPathNotFound;
  std::error_code error;
  const UniqueFd folder = open_folder_for_placing(target.host().parent_path(), error);
  // What an installation killed in its copy left goes, also when the copy stands.
  if (!error) remove_left_staged_names(folder.get(), target.host().filename().string());
  // A copy still in place with the program's bytes (its removal could not
  // delete it) is the copy: nothing to write, also in a read-only folder.
  if (same_content(source.host(), target.host())) return kErrorSuccess;
  if (!error) {
    StagedFile copy = StagedFile::begin(folder.get(), target.host().filename().string(), 0600, error);
    if (!error) error = copy.copy_from(source.host());
    if (!error) step_reached("hal-copy");
    if (!error) error = copy.put_in_place();
  }
  if (!error) step_reached("hal-rename");
  // A full disk is told as such: the installation's log must name it.
  if (error) return file_error_from_errno(error.value(), target.host());
  return kErrorSuccess;
}

// Runs the copy with one switch and waits for its exit code.
Win32Error run_program(const MachineRoot& root, const std::string& program, const char* argument) {
  const MappedPath host = map_windows_path(program, root);
  if (!host) return kErrorPathNotFound;
  SpawnOptions options;
  options.program = host.host();
  options.arguments = {program, argument};
  SpawnResult spawned = Process::spawn(options);
  if (!spawned.process) return spawned.error;
  if (std::string_view(argument) == "-Service") step_reached("hal-register");
  if (spawned.process->wait(kRegistrationWaitMs) != WaitResult::Signaled) {
    spawned.process->terminate(kWaitTimeout);
    return kWaitTimeout;
  }
  return spawned.process->exit_code();
}

std::string existing_symbolic(const RegistryKey& key) {
  std::string symbolic;
  key.get_string("SymbolicName", symbolic);
  return symbolic;
}

std::string folder_of(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

// The copy and the folders it leaves empty, up to the program folders.
void delete_copy(const MachineRoot& root, const std::string& program) {
  const MappedPath host = map_windows_path(program, root);
  if (!host) return;
  std::error_code ignored;
  fs::remove(host.host(), ignored);
  // With what an installation killed in its copy left.
  std::error_code error;
  if (const UniqueFd folder = open_folder_for_placing(host.host().parent_path(), error); !error) {
    remove_left_staged_names(folder.get(), host.host().filename().string());
  }
  std::set<fs::path> stops;
  for (KnownFolder folder : {KnownFolder::Windows, KnownFolder::System, KnownFolder::SystemX86, KnownFolder::ProgramFiles,
                             KnownFolder::ProgramFilesX86, KnownFolder::ProgramFilesCommon,
                             KnownFolder::ProgramFilesCommonX86}) {
    if (const MappedPath mapped = map_windows_path(known_folder_path(folder, Bitness::X64), root)) {
      stops.insert(mapped.host());
    }
  }
  for (fs::path folder = host.host().parent_path(); !stops.count(folder) && folder != root.drive_c() &&
                                                    folder.has_parent_path() && fs::is_empty(folder, ignored);
       folder = folder.parent_path()) {
    if (!fs::remove(folder, ignored)) break;
  }
}

// The installation's steps; the first failing step's error.
Win32Error make_installation(const MachineRoot& root, const InfDocument& inf, const InfModel& model,
                             std::string_view instance_id, const std::string& class_guid, const std::string& index,
                             std::string_view driver_key) {
  RegistryKey key;
  Win32Error error = machine_key(root).create(std::string(kClassKeyRoot) + std::string(driver_key),
                                              kKeyAllAccess | kKeyWow64_64Key, key);
  if (error != kErrorSuccess) return error;

  std::map<std::string, std::string> values = device_data(inf, model);
  std::string existing;
  if (key.get_string("FriendlyName", existing) != kErrorSuccess || existing.empty()) {
    values["FriendlyName"] = unique_friendly_name(root, class_guid, index, model.description);
  }
  if (key.get_string("SymbolicName", existing) != kErrorSuccess || existing.empty()) {
    values["SymbolicName"] = interface_path_for(instance_id, ascii_lower(class_guid));
  }
  values["DeviceInstanceID"] = std::string(instance_id);
  // The HAL learns the serial number from the device's arrival, which came
  // before its copy existed: the USB stack's number stands in until the next one.
  if (key.get_string("SerialNumber", existing) != kErrorSuccess || existing.empty()) {
    const std::string symbolic = values.count("SymbolicName") ? values["SymbolicName"] : existing_symbolic(key);
    const std::string device = instance_id_of(symbolic);
    const std::size_t last = device.rfind('\\');
    if (last != std::string::npos && last + 1 < device.size()) values["SerialNumber"] = ascii_lower(device.substr(last + 1));
  }
  if (const std::optional<InfContext> provider = inf.find_first_line("Version", "Provider")) {
    if (const InfLine* line = inf.line(*provider); line != nullptr && !line->fields.empty()) {
      values["Vendor"] = line->fields[0];
    }
  }

  // The device's own copy of the HAL program; its other values are written
  // whether or not the copy can be made.
  const auto hal = values.find("HAL_PATH");
  const std::string program = hal != values.end() ? hal->second : std::string();
  if (hal != values.end()) values.erase(hal);
  for (const auto& [name, value] : values) {
    if ((error = key.set_string(name, value)) != kErrorSuccess) return error;
  }
  if (program.empty()) return kErrorSuccess;
  std::optional<InstalledCopy> copy = installed_copy(root, instance_id);
  if (!copy) {
    const std::set<int> used = digits_in_use(root, instance_id);
    int digit = 0;
    while (digit < kInstanceDigits && used.count(digit)) ++digit;
    if (digit == kInstanceDigits) return kErrorTooManyNames;
    const std::string file = program.substr(program.find_last_of('\\') + 1);
    const std::size_t dot = file.rfind('.');
    const std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : file.substr(dot);
    const std::string name = stem + "_" + index + "_" + std::to_string(digit);
    copy = InstalledCopy{name, folder_of(program) + "\\" + name + extension, digit};
  }
  // A copy that runs is stopped before its file is replaced.
  ServiceStatus status;
  stop_service_and_wait(copy->service, service_control_timeout_ms(), status);
  if ((error = place_copy(root, program, copy->program)) != kErrorSuccess) return error;
  {
    MachineDb db(root);
    create_table(db);
    auto row = db.prepare(
        "INSERT OR REPLACE INTO device_installations (instance_id, service, program, digit) VALUES (?, ?, ?, ?)");
    row.bind(1, instance_id).bind(2, copy->service).bind(3, copy->program).bind(4, std::int64_t{copy->digit});
    row.step();
  }
  if ((error = key.set_string("HAL_PATH", copy->program)) != kErrorSuccess) return error;
  if ((error = run_program(root, copy->program, "-Service")) != kErrorSuccess) return error;
  error = start_service(copy->service);
  return error == kErrorServiceAlreadyRunning ? kErrorSuccess : error;
}


}  // namespace

Win32Error install_bound_device(const MachineRoot& root, const InfDocument& inf, const InfModel& model,
                                std::string_view instance_id, std::string_view driver_key) {
  try {
    const std::size_t slash = driver_key.rfind('\\');
    if (slash == std::string_view::npos) return kErrorInvalidParameter;
    const std::string class_guid(driver_key.substr(0, slash));
    const std::string index(driver_key.substr(slash + 1));
    step_reached("begin");
    // Marked until it is made: a kill or a failure (a read-only folder, a
    // full disk) leaves the mark for the next finish to make it again.
    set_pending(root, instance_id, true);
    const Win32Error error = make_installation(root, inf, model, instance_id, class_guid, index, driver_key);
    if (error == kErrorSuccess) set_pending(root, instance_id, false);
    return error;
  } catch (const std::exception&) {
    return kErrorCantRead;
  }
}

void uninstall_device_installation(const MachineRoot& root, std::string_view instance_id) {
  try {
    set_pending(root, instance_id, false);
    const std::optional<InstalledCopy> copy = installed_copy(root, instance_id);
    if (!copy) return;
    ServiceStatus status;
    stop_service_and_wait(copy->service, service_control_timeout_ms(), status);
    run_program(root, copy->program, "-UnregServer");
    // A copy whose registration did not take its service away leaves none behind.
    delete_service(copy->service);
    delete_copy(root, copy->program);
    MachineDb db(root);
    auto row = db.prepare("DELETE FROM device_installations WHERE instance_id = ?");
    row.bind(1, instance_id);
    row.step();
  } catch (const std::exception&) {
    // A node goes even when its installation can't be read.
  }
}

std::vector<std::string> finish_device_installations(const MachineRoot& root) {
  std::vector<std::string> finished;
  std::vector<std::string> pending;
  try {
    MachineDb db(root);
    create_pending_table(db);
    auto rows = db.prepare("SELECT instance_id FROM device_installations_pending");
    while (rows.step()) pending.push_back(rows.column_text(0));
  } catch (const std::exception&) {
    return finished;
  }
  std::vector<DeviceNode> nodes;
  if (list_device_nodes(root, "", kDigcfAllClasses, nodes) != kErrorSuccess) return finished;
  for (const std::string& instance_id : pending) {
    try {
      const auto node = std::find_if(nodes.begin(), nodes.end(),
                                     [&](const DeviceNode& n) { return iequals(n.instance_id, instance_id); });
      // A node gone, or without its driver now, has no installation to finish.
      if (node == nodes.end() || node->driver_key.empty()) {
        set_pending(root, instance_id, false);
        continue;
      }
      // The driver's package as its key names it: the published INF and the install section.
      RegistryKey key;
      std::string published;
      std::string section;
      if (machine_key(root).open(std::string(kClassKeyRoot) + node->driver_key, kKeyRead | kKeyWow64_64Key, key) !=
              kErrorSuccess ||
          key.get_string("InfPath", published) != kErrorSuccess || key.get_string("InfSection", section) != kErrorSuccess ||
          published.empty() || published.find_first_of("\\/:") != std::string::npos) {
        continue;
      }
      Win32Error error = kErrorSuccess;
      const std::optional<InfDocument> inf = open_inf_file(
          known_folder_path(KnownFolder::Windows, Bitness::X64) + "\\INF\\" + published, root, error);
      if (!inf) continue;
      for (const std::string_view models : {"NTamd64", "NTx86", ""}) {
        const std::vector<InfModel> entries = inf->models(models);
        const auto model = std::find_if(entries.begin(), entries.end(),
                                        [&](const InfModel& m) { return iequals(m.install_section, section); });
        if (model == entries.end()) continue;
        if (install_bound_device(root, *inf, *model, node->instance_id, node->driver_key) == kErrorSuccess) {
          finished.push_back(node->instance_id);
        }
        break;
      }
    } catch (const std::exception&) {
      // The mark stays for the next start.
    }
  }
  return finished;
}

std::optional<bool> device_installation_recorded(const MachineRoot& root, std::string_view instance_id) {
  try {
    if (installed_copy(root, instance_id)) return true;
    MachineDb db(root);
    create_pending_table(db);
    auto row = db.prepare("SELECT 1 FROM device_installations_pending WHERE instance_id = ?");
    row.bind(1, instance_id);
    return row.step();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string installed_device_program(const MachineRoot& root, std::string_view instance_id) {
  try {
    const std::optional<InstalledCopy> copy = installed_copy(root, instance_id);
    return copy ? copy->program : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace platform
