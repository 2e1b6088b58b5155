// Driver packages copied into the store, published and bound to devices.
#include "platform/difx/driver_store.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <vector>

#include "platform/devices/device_installation.h"
#include "platform/devices/device_setup.h"
#include "platform/devices/device_tree.h"
#include "platform/devices/oem_inf.h"
#include "platform/difx/difx_api.h"
#include "platform/files/file_operations.h"
#include "platform/files/inf_file.h"
#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"
#include "platform/process/system_info.h"
#include "platform/registry/registry_key.h"
#include "platform/text/case_fold.h"

namespace platform::difx {

namespace {

namespace fs = std::filesystem;

// Whatever follows the last backslash; a path without one comes back whole, and a path ending in
// one gives an empty name.
std::string file_name_of(std::string_view path) {
  const std::size_t cut = path.find_last_of('\\');
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Cuts at the last backslash and drops it too: "C:\pkg\a.inf" gives "C:\pkg", a name without a
// backslash gives an empty string.
std::string folder_of(std::string_view path) {
  const std::size_t cut = path.find_last_of('\\');
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut));
}

// The package's store folder name: the INF's name and a key of its path, so
// one package keeps one folder whatever case its path is written in.
std::string package_folder_name(const std::string& normal_inf) {
  // Each byte is mixed in by XOR and a multiplication that wraps at 64 bits. The result names
  // folders already on disk, so a change to the constants, the order of the two steps or the case
  // folding would make stored_inf_path miss packages stored earlier.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : fold_case(normal_inf)) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  // Sixteen hex digits, padded with zeros, and the NUL.
  char key[17];
  std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(hash));
  return ascii_lower(file_name_of(normal_inf)) + "_" + key;
}

// A comparison of text only, so it needs a normalized path. The backslash added to the store's
// name keeps a sibling such as "FileRepository2" from counting as inside.
bool inside_store(const std::string& normal_path) {
  const std::string store = fold_case(driver_store_folder() + "\\");
  return fold_case(normal_path).starts_with(store);
}

// The package's store folder for an INF given by its original path or as
// the store's copy.
std::string package_folder(const std::string& normal_inf) {
  // The store's own copy keeps the folder it lies in; hashing its path would name a second folder
  // for the same package.
  if (inside_store(normal_inf)) return folder_of(normal_inf);
  return driver_store_folder() + "\\" + package_folder_name(normal_inf);
}

// Copies the files directly in the INF's folder. The first failure ends it, and the files copied
// until then stay in the store folder.
Win32Error copy_package(const std::string& normal_inf, const std::string& folder) {
  const MappedPath source = map_windows_path(folder_of(normal_inf));
  if (!source) return source.error();
  if (Win32Error error = create_windows_directories(folder); error != kErrorSuccess) return error;
  std::error_code ec;
  // The error_code forms keep a failed listing from throwing: the loop ends and the return below
  // reports it.
  for (fs::directory_iterator it(source.host(), ec), end; !ec && it != end; it.increment(ec)) {
    // The package's own files; links and folders in it are not part of it.
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    const std::string name = it->path().filename().string();
    if (Win32Error error = copy_file(folder_of(normal_inf) + "\\" + name, folder + "\\" + name, false);
        error != kErrorSuccess) {
      return error;
    }
  }
  return ec ? kErrorAccessDenied : kErrorSuccess;
}

void fill_driver_key(const std::string& driver_key, const std::string& published, const InfDocument& inf,
                     const InfModel& model, std::string_view symbolic_name) {
  RegistryKey key;
  // The 64-bit view is asked for explicitly, so the bitness of the calling process does not decide
  // where the values land. When the key cannot be had, the values are left out and the caller goes
  // on.
  if (RegistryKey::predefined(RootKey::LocalMachine)
          .create(std::string(kClassKeyRoot) + driver_key, kKeyAllAccess | kKeyWow64_64Key, key) != kErrorSuccess) {
    return;
  }
  key.set_string("InfPath", published);
  key.set_string("InfSection", model.install_section);
  key.set_string("DriverDesc", model.description);
  // What the package's AddReg gives the device.
  if (std::optional<std::string> hal_model = inf.string_value("HAL_MODEL")) key.set_string("HAL_MODEL", *hal_model);
  // An install passes no name, and then no SymbolicName is written; bind_device passes the one to
  // be given back.
  if (!symbolic_name.empty()) key.set_string("SymbolicName", symbolic_name);
}

// The decoration of the models sections this machine's devices use.
std::string_view models_platform() { return is_64bit_windows() ? "NTamd64" : "NTx86"; }

// Binds every node `wanted` accepts whose hardware ids a model of the INF
// names, once; ERROR_NO_SUCH_DEVINST when none was bound.
template <typename Wanted>
Win32Error bind_matching_devices(const std::string& stored_inf, const std::string& published, Wanted wanted,
                                 std::string_view symbolic_name = {}) {
  Win32Error error = kErrorSuccess;
  std::optional<InfDocument> inf = open_inf_file(stored_inf, error);
  if (!inf) return error;
  // The class is optional here: without one the binding leaves setup_class as it was constructed
  // and goes on.
  std::optional<InfClass> inf_class = inf->inf_class(&error);
  const MachineRoot root = MachineRoot::current();
  // Folded instance ids of the nodes already taken. A node matched by two ids, or by two models,
  // goes to the first match in the INF's order and is skipped at the second.
  std::set<std::string> bound;
  for (const InfModel& model : inf->models(models_platform())) {
    for (const std::string& id : model.hardware_ids) {
      std::vector<DeviceNode> nodes;
      // A failed lookup skips this id alone; the model's other ids are still tried.
      if (find_devices_by_hardware_id(root, id, nodes) != kErrorSuccess) continue;
      for (const DeviceNode& node : nodes) {
        // `wanted` is asked before the insert, so a node it turns down never enters `bound` and
        // cannot turn the "no such device" result into success.
        if (!wanted(node) || !bound.insert(fold_case(node.instance_id)).second) continue;
        DriverBinding binding;
        binding.description = model.description;
        if (inf_class) binding.setup_class = inf_class->class_guid;
        std::string driver_key;
        // The steps depend on each other: bind_driver supplies the driver key, fill_driver_key
        // writes the INF's values there, and the device's installation comes last.
        if (bind_driver(root, node.instance_id, binding, driver_key) != kErrorSuccess) continue;
        fill_driver_key(driver_key, published, *inf, model, symbolic_name);
        install_bound_device(root, *inf, model, node.instance_id, driver_key);
      }
    }
  }
  return bound.empty() ? kErrorNoSuchDevinst : kErrorSuccess;
}

}  // namespace

// Built on the 64-bit system folder whatever the caller's bitness, so 32-bit and 64-bit programs
// share one store.
std::string driver_store_folder() {
  return known_folder_path(KnownFolder::System, Bitness::X64) + "\\DriverStore\\FileRepository";
}

// No list of packages is kept: the path the copy would have is worked out and looked for on disk.
// lstat makes a link in the INF's place count as absent.
std::optional<std::string> stored_inf_path(std::string_view inf_path) {
  std::optional<std::string> normal = normalize_windows_path(inf_path);
  if (!normal) return std::nullopt;
  const std::string stored = package_folder(*normal) + "\\" + file_name_of(*normal);
  const MappedPath mapped = map_windows_path(stored);
  struct stat info;
  if (!mapped || ::lstat(mapped.host().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return stored;
}

Win32Error add_driver_package(std::string_view inf_path, bool bind_devices) {
  Win32Error error = kErrorSuccess;
  std::optional<std::string> normal = normalize_windows_path(inf_path, &error);
  if (!normal) return error;
  const std::optional<InfDocument> inf = open_inf_file(*normal, error);
  if (!inf) return error;
  // Must stay ahead of copy_package, so that a refused package leaves nothing in the store.
  if (inf->hardware_ids(models_platform()).empty()) return kErrorNoDeviceId;
  const std::string folder = package_folder(*normal);
  // An INF given by its store path is already in place, and copying it would copy the folder onto
  // itself.
  if (!inside_store(*normal) && (error = copy_package(*normal, folder)) != kErrorSuccess) return error;
  const std::string stored = folder + "\\" + file_name_of(*normal);
  std::string published;
  // The store's copy is what gets published, so the copying has to come first. If publishing
  // fails, the copied folder stays.
  if ((error = publish_oem_inf(MachineRoot::current(), stored, published)) != kErrorSuccess) return error;
  if (!bind_devices) return kErrorSuccess;
  // Only nodes present now are bound. The package stays stored and published even when this finds
  // none.
  return bind_matching_devices(stored, published, [](const DeviceNode& node) { return node.present; });
}

// Takes the original path or the store's, since stored_inf_path resolves both. The node is picked
// by instance id without regard to case, and unlike an install this does not ask whether it is
// present.
Win32Error bind_device(std::string_view stored_inf, std::string_view instance_id, std::string_view symbolic_name) {
  const std::optional<std::string> stored = stored_inf_path(stored_inf);
  if (!stored) return kErrorDriverPackageNotInStore;
  std::string published;
  if (Win32Error error = publish_oem_inf(MachineRoot::current(), *stored, published); error != kErrorSuccess) {
    return error;
  }
  return bind_matching_devices(
      *stored, published, [&](const DeviceNode& node) { return iequals(node.instance_id, instance_id); },
      symbolic_name);
}

Win32Error remove_driver_package(std::string_view inf_path, bool force, bool delete_files) {
  std::optional<std::string> stored = stored_inf_path(inf_path);
  if (!stored) return kErrorDriverPackageNotInStore;
  const MachineRoot root = MachineRoot::current();
  std::string published;
  // A package in the store need not be published; then there is nothing to withdraw and only the
  // files are left to handle.
  if (find_published_inf(root, *stored, published) == kErrorSuccess) {
    Win32Error error = uninstall_oem_inf(root, published, force ? kSuoiForceDelete : 0);
    // A refused unpublishing ends the removal before any file is deleted, so the published INF
    // keeps its package.
    if (error != kErrorSuccess) return error;
  }
  // Without this the folder stays, stored_inf_path still finds the package, and a later call can
  // delete it.
  if (delete_files) {
    const MappedPath folder = map_windows_path(folder_of(*stored));
    std::error_code ec;
    // The folder is the store's own (named from the store's root), and
    // remove_all takes links away as links.
    if (folder) fs::remove_all(folder.host(), ec);
    if (ec) return kErrorAccessDenied;
  }
  return kErrorSuccess;
}

}  // namespace platform::difx
