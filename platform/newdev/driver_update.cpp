// Driver installation on the nodes of a hardware id, with the co-installer
// stand-in that fills their driver keys.
#include "platform/newdev/driver_update.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices/device_installation.h"
#include "platform/devices/device_setup.h"
#include "platform/devices/device_tree.h"
#include "platform/devices/oem_inf.h"
#include "platform/files/inf_file.h"
#include "platform/machine/machine_db.h"
#include "platform/process/machine_settings.h"
#include "platform/registry/registry_key.h"
#include "platform/registry/registry_store.h"
#include "platform/sync/kernel_objects.h"
#include "platform/text/case_fold.h"

namespace platform {

namespace {

// Installs a driver on every device node that carries a hardware id. The INF is read and matched
// against the id first, then published, and only then is each node bound, its driver key filled
// and its device installed. Later steps use what earlier ones yield: publishing gives the name
// stored as InfPath, and binding gives the driver key that the next two steps work on. A machine
// setting can make the run pause, fail or ask for a restart.
constexpr std::uint32_t kPauseLimitMs = 60000;

// A database that cannot be read counts as a setting that is not there: the empty mode matches no
// hook and the update runs normally.
std::string hook_mode(const MachineRoot& root) {
  try {
    MachineDb db(root);
    return read_machine_setting(db, kDriverPackageHookSetting).value_or("");
  } catch (const std::exception&) {
    return {};
  }
}

// "USB\VID_E7A2&PID_04DD\SER1" -> "\\?\usb#vid_e7a2&pid_04DD#SER1#{imaging class}".
std::string imaging_path_of(std::string_view device_id) {
  const std::size_t first = device_id.find('\\');
  const std::size_t last = device_id.rfind('\\');
  // Three parts are needed, so there must be two separate backslashes and some text after the last
  // one. Anything else gives an empty path.
  if (first == std::string_view::npos || first == last || last + 1 >= device_id.size()) return {};
  std::string device = ascii_upper(device_id.substr(first + 1, last - first - 1));
  const std::size_t pid = device.find("&PID_");
  if (device.rfind("VID_", 0) != 0 || pid == std::string::npos) return {};
  // Only the part up to and including "&PID_" is lowered. In "VID_E7A2&PID_04DD" that marker
  // starts at 8, so the first 13 characters become "vid_e7a2&pid_" and "04DD" stays in upper case.
  device = ascii_lower(device.substr(0, pid + 5)) + device.substr(pid + 5);
  return "\\\\?\\" + ascii_lower(device_id.substr(0, first)) + "#" + device + "#" +
         ascii_upper(device_id.substr(last + 1)) + "#" + std::string(kImagingClassGuid);
}

RegistryKey machine_key(const MachineRoot& root) {
  return RegistryKey::predefined(RootKey::LocalMachine, std::make_shared<RegistryStore>(root));
}

// What the driver's installation records of the package, then what the co-installer writes.
Win32Error fill_driver_key(const MachineRoot& root, const std::string& driver_key, const std::string& instance_id,
                           const std::string& model, const std::string& published, const InfModel& driver) {
  RegistryKey key;
  Win32Error error = machine_key(root).open(std::string(kClassKeyRoot) + driver_key, kKeyAllAccess, key);
  if (error != kErrorSuccess) return error;
  if ((error = key.set_string("InfPath", published)) != kErrorSuccess) return error;
  key.set_string("InfSection", driver.install_section);
  key.set_string("DriverDesc", driver.description);
  key.set_string("HAL_MODEL", model);
  key.set_string("DeviceInstanceID", instance_id);
  std::string existing;
  // A symbolic name already in the key is kept, so updating again does not replace it.
  if (key.get_string("SymbolicName", existing) == kErrorSuccess && !existing.empty()) return kErrorSuccess;
  RegistryKey saved;
  std::string device_id;
  // Without a saved DeviceID the id stays empty, imaging_path_of gives nothing, and the key is
  // left without a SymbolicName. That still counts as success.
  if (machine_key(root).open("Software\\Kestrelon\\" + model, kKeyRead | kKeyWow64_64Key, saved) == kErrorSuccess) {
    saved.get_string("DeviceID", device_id);
  }
  const std::string symbolic_name = imaging_path_of(device_id);
  if (symbolic_name.empty()) return kErrorSuccess;
  return key.set_string("SymbolicName", symbolic_name);
}

// Signals that the update has started, then waits up to 60 seconds for the go-on event. The wait's
// result is not looked at, so the update continues after a timeout too. If either event cannot be
// created there is no pause.
void pause_for_test() {
  Created<Event> started = Event::create(EventReset::kManual, false, kDriverUpdateStartedEvent);
  Created<Event> go_on = Event::create(EventReset::kManual, false, kDriverUpdateGoOnEvent);
  if (!started.ok() || !go_on.ok()) return;
  started.object.set();
  wait_for_single_object(go_on.object, kPauseLimitMs);
}

}  // namespace

Win32Error update_driver_for_hardware_id(const MachineRoot& root, std::string_view hardware_id,
                                         std::string_view inf_path, bool& reboot) {
  // Cleared before anything can fail, so every early return reports that no restart is needed.
  reboot = false;
  Win32Error error = kErrorSuccess;
  const std::optional<InfDocument> inf = open_inf_file(inf_path, root, error);
  if (!inf) return error;
  std::vector<DeviceNode> nodes;
  error = find_devices_by_hardware_id(root, hardware_id, nodes);
  if (error != kErrorSuccess) return error;
  if (nodes.empty()) return kErrorNoSuchDevinst;

  // The driver of the id, in the INF's 64-bit models; an INF
  // without one binds nothing, as the driver package's install refuses it.
  const std::string_view platform_models = "NTamd64";
  std::optional<InfModel> bound_model;
  for (const InfModel& entry : inf->models(platform_models)) {
    for (const std::string& id : entry.hardware_ids) {
      // The first matching model in INF order is kept; later matches do not replace it.
      if (!bound_model && iequals(id, hardware_id)) bound_model = entry;
    }
  }
  // Tells an INF whose 64-bit models list no hardware ids at all from one that lists only other
  // ids.
  if (!bound_model) return inf->hardware_ids(platform_models).empty() ? kErrorInfNamesNoDevice : kErrorNoCompatDrivers;

  const std::string mode = hook_mode(root);
  // The hooks act after the checks and before publishing, so a forced failure leaves no published
  // INF and no changed driver key.
  if (mode == "pause") pause_for_test();
  if (mode == "fail") return kErrorGenFailure;

  std::string published;
  if ((error = publish_oem_inf(root, inf_path, published)) != kErrorSuccess) return error;
  std::string model = inf->string_value("HAL_MODEL").value_or("");
  // The model names a key below the maker's: one plain component.
  if (model.empty() || model.find_first_of("\\/") != std::string::npos) model = "DUNE9X";
  const std::optional<InfClass> inf_class = inf->inf_class();
  // Every node is updated; the first device installation that failed is the
  // result, and its node stays marked for the next pass to make it again.
  Win32Error installed = kErrorSuccess;
  for (const DeviceNode& node : nodes) {
    DriverBinding binding;
    binding.interface_class = inf_class ? ascii_lower(inf_class->class_guid) : std::string(kImagingClassGuid);
    binding.description = bound_model->description;
    std::string driver_key;
    error = bind_driver(root, node.instance_id, binding, driver_key);
    // A failure to bind or to fill the key ends the whole run, and nodes already done stay
    // updated. A failed device installation only gets noted: if the first of two nodes fails
    // there, the second is still installed and the first error is returned.
    if (error != kErrorSuccess) return error;
    error = fill_driver_key(root, driver_key, node.instance_id, model, published, *bound_model);
    if (error != kErrorSuccess) return error;
    error = install_bound_device(root, *inf, *bound_model, node.instance_id, driver_key);
    if (installed == kErrorSuccess) installed = error;
  }
  // Reached even when a device installation failed, so the restart flag can be set together with
  // an error.
  reboot = mode == "restart";
  return installed;
}

}  // namespace platform
