// The imaging node actions: enable or disable, install a new node with its
// driver, save the ids of an installation, remove nodes of absent scanners.
#include <unistd.h>

#include "install/sysutil/trace_log.h"
#include "monitor/monitor_module.h"
#include "monitor/storage_ids.h"
#include "platform/base/win_error.h"
#include "platform/registry/registry_key.h"
#include "platform/text/case_fold.h"

namespace monitor {

namespace {

using namespace platform;
using sysutil::WriteTraceLog;

// Keeps the imaging nodes in step with the scanners through m_Seams.setup, which must be set, as
// must m_Seams.lookups; the callbacks are tested before use. A new scanner goes from
// InstallImagingDevice, which reports progress, to InstallImagingDriver, which clears half-made
// nodes, creates one, saves its ids and then updates the driver. Enabling works on nodes that
// already carry the scanner's name. Clean-up follows off-line disks to their related nodes and,
// separately, removes imaging nodes missing from the map of on-line volumes.
constexpr const char* kImagingInterfaceSuffix = "#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
constexpr const char* kScannerUsbId = "VID_E7A2&PID_04DD";

}  // namespace

CDUNE9XMonitorModule::CDUNE9XMonitorModule(MonitorSettings settings, MonitorSeams seams)
    : m_Settings(settings), m_Seams(std::move(seams)) {}

// bFound and the result answer different questions: bFound says that a node carries the name, the
// result that a state change was accepted for it. Both are needed to tell a missing node from one
// that refused the change. If a node refuses at the first try, the search goes on to another of
// the same name.
bool CDUNE9XMonitorModule::EnableImagingDevice(const std::string& strSymbolicName, bool& bFound, bool bEnable) {
  bFound = false;
  bool result = false;
  WriteTraceLog("EnableImagingDevice: strSymbolicName - %s, bEnable - %08X", strSymbolicName.c_str(), bEnable);
  if (std::optional<std::vector<ImagingNode>> nodes = m_Seams.setup->ImagingNodes()) {
    for (const ImagingNode& node : *nodes) {
      if (!node.symbolic_name) continue;
      const std::string& strSymbolicNameT = *node.symbolic_name;
      WriteTraceLog("EnableImagingDevice: strSymbolicNameT - '%s'", strSymbolicNameT.c_str());
      if (!iequals_ascii(strSymbolicNameT, strSymbolicName)) continue;
      bFound = true;
      // Asks again until the lookup agrees with bEnable, at most m_nCurrentRepeat extra times:
      // with 2, i runs 0, 1, 2, so ChangeState is called at most three times; with 0, once. A
      // repeat that fails leaves the earlier success in result.
      for (int i = 0;; ++i) {
        bool restart = false;
        const Win32Error error = m_Seams.setup->ChangeState(node.instance_id, bEnable, restart);
        if (error != kErrorSuccess) {
          WriteTraceLog("EnableImagingDevice DICS_FLAG_GLOBAL: SetupDiCallClassInstaller FAILED - %08X", error);
          break;
        }
        result = true;
        // The class installer's word that the change waits for a restart is
        // passed on, not dropped.
        if (restart && m_Seams.restart_needed) m_Seams.restart_needed(strSymbolicNameT);
        const bool enabled = m_Seams.lookups->IsImagingDeviceEnabled(strSymbolicNameT);
        WriteTraceLog("EnableImagingDevice: IsImagingDeviceEnabled '%s' - Enabled:%08X-Enable:%08X Repeat: %i of %i",
                      strSymbolicNameT.c_str(), enabled, bEnable, i, m_nCurrentRepeat);
        if (enabled == bEnable) break;
        // Stays set even if a later pass of this loop reaches the wanted state.
        m_bReCheck = true;
        if (m_nCurrentRepeat == 0 || i >= m_nCurrentRepeat) break;
      }
      if (result) break;
    }
  }
  WriteTraceLog("EnableImagingDevice: bFound - %08X, return - %08X", bFound, result);
  return result;
}

// Wraps the installation in its notifications: this process's id with state 0 at the start, then 1
// for success or 2 for failure. The object is held for a while after the final state before it is
// released. Installation goes on without it when none can be created, and ReplaceMode is reset
// whatever the outcome.
bool CDUNE9XMonitorModule::InstallImagingDevice(const std::string& strSymbolicName) {
  std::unique_ptr<Notifications> notifications;
  if (m_Seams.create_notifications) notifications = m_Seams.create_notifications();
  if (notifications) notifications->SetState(static_cast<std::int32_t>(::getpid()), 0);
  const bool ok = InstallImagingDriver(strSymbolicName);
  if (notifications) {
    notifications->SetState(0, ok ? 1 : 2);
    if (m_Seams.hold) m_Seams.hold(kInstallHoldMs);
    notifications.reset();
  }
  WriteReplaceMode(0, "EnumerateDUNE9XVolumeDevices reset ReplaceMode = 0");
  return ok;
}

bool CDUNE9XMonitorModule::GetImagingDriverInfPath(std::string& path) const {
  std::string folder = m_Seams.program_files_folder ? m_Seams.program_files_folder() : std::string();
  // Must come before folder.back(), which is undefined on an empty string.
  if (folder.empty()) return false;
  if (folder.back() != '\\') folder += '\\';
  path = folder + "Kestrelon\\DUNE9X\\Drivers\\DUNE9X.inf";
  return true;
}

void CDUNE9XMonitorModule::RemoveNewNode(const std::string& strInstanceId) {
  const Win32Error error = m_Seams.setup->Remove(strInstanceId);
  WriteTraceLog("InstallImagingDriver remove %s - %08X", strInstanceId.c_str(), error);
}

// The order matters: the class is read from the INF before anything is changed, so a missing INF
// leaves the nodes as they were. The ids are saved before the driver update, and a failed update
// removes the node but not the saved ids.
bool CDUNE9XMonitorModule::InstallImagingDriver(const std::string& strSymbolicName) {
  std::string inf;
  if (!GetImagingDriverInfPath(inf)) return false;
  Win32Error error = kErrorSuccess;
  const std::optional<InfClass> inf_class = m_Seams.setup->GetInfClass(inf, error);
  if (!inf_class) return false;
  std::string strImagingDeviceId;
  // Another node still waiting for its driver would be bound by this
  // installation's update as well, and carry this scanner's name twice.
  RemoveHalfMadeImagingNodes();
  if (m_Seams.setup->CreateRootDevice(*inf_class, kImagingHardwareId, strImagingDeviceId) != kErrorSuccess) {
    return false;
  }
  StepReached("node-created");
  // From here on a failure removes the new node: a node without a driver
  // carries no SymbolicName, so the scanner would count as new at every
  // sweep and get yet another node.
  if (strImagingDeviceId.empty() || !SaveImagingDeviceIds(strSymbolicName, strImagingDeviceId)) {
    RemoveNewNode(strImagingDeviceId);
    return false;
  }
  StepReached("ids-saved");
  bool reboot = false;
  error = m_Seams.setup->UpdateDriver(kImagingHardwareId, inf, reboot);
  WriteTraceLog("InstallImagingDriver UpdateDriverForPlugAndPlayDevices %s - %08X, reboot %08X",
                strImagingDeviceId.c_str(), error, reboot);
  if (error != kErrorSuccess) {
    // The node goes, so the scanner's next arrival or the monitor's next
    // start installs it again.
    WriteTraceLog("InstallImagingDriver: the driver update of %s failed: %s", strImagingDeviceId.c_str(),
                  describe_win32_error(error).c_str());
    RemoveNewNode(strImagingDeviceId);
    return false;
  }
  // A pending restart still counts as success; it is only passed on.
  if (reboot && m_Seams.restart_needed) m_Seams.restart_needed(strSymbolicName);
  StepReached("driver-installed");
  return true;
}

// Keeps a node only if it has both a name and a finished device installation. The list was taken
// beforehand, so removing nodes does not disturb the loop.
void CDUNE9XMonitorModule::RemoveHalfMadeImagingNodes() {
  std::optional<std::vector<ImagingNode>> nodes = m_Seams.setup->NodesWithHardwareId(kImagingHardwareId);
  if (!nodes) return;
  for (const ImagingNode& node : *nodes) {
    // A node with the scanner's name yet no device installation is half-made
    // too: found by name, it would only be enabled, never installed.
    if (node.symbolic_name && node.device_installed) continue;
    const Win32Error error = m_Seams.setup->Remove(node.instance_id);
    WriteTraceLog("RemoveHalfMadeImagingNodes %s - %08X", node.instance_id.c_str(), error);
  }
}

// On the machine this seam is PauseAtStep, which compares the name with an environment variable,
// so the step names are part of that contract.
void CDUNE9XMonitorModule::StepReached(const char* step) {
  if (m_Seams.step_reached) m_Seams.step_reached(step);
}

// Turns the interface path back into a device id. For serial 123 the upper-case path has "USB" at
// 4 and the suffix at 29, so 25 characters are taken, and USB#VID_E7A2&PID_04DD#123 becomes
// USB\VID_E7A2&PID_04DD\123.
bool CDUNE9XMonitorModule::SaveImagingDeviceIds(const std::string& strSymbolicName,
                                                const std::string& strImagingDeviceId) {
  const std::string upper = ascii_upper(strSymbolicName);
  const std::size_t a = upper.find("USB");
  const std::size_t b = upper.find(kImagingInterfaceSuffix);
  // With a at or beyond b, the unsigned b - a would be zero or wrap to a huge length.
  if (a == std::string::npos || b == std::string::npos || a >= b) return false;
  std::string strDeviceId = upper.substr(a, b - a);
  for (char& c : strDeviceId) {
    if (c == '#') c = '\\';
  }
  RegistryKey key;
  if (RegistryKey::predefined(RootKey::LocalMachine)
          .create(kModelKey, kKeyQueryValue | kKeyCreateSubKey | kKeySetValue | kKeyWow64_64Key, key) !=
      kErrorSuccess) {
    return false;
  }
  if (key.set_string("DeviceID", strDeviceId) != kErrorSuccess) return false;
  return key.set_string("ImagingDeviceID", strImagingDeviceId) == kErrorSuccess;
}

// Removes the nodes related to one disk: those whose id contains the disk's id, and the scanner's
// USB node with the same serial.
void CDUNE9XMonitorModule::UninstallStorageDevice(const std::string& strInstanceId) {
  // An empty id is contained in every id: it would match every node.
  if (strInstanceId.empty()) return;
  std::string A = ascii_upper(strInstanceId);
  for (char& c : A) {
    if (c == '\\') c = '#';
  }
  std::string S;
  if (std::optional<std::string> serial = SerialSegment(strInstanceId); serial && !serial->empty()) S = "USB\\VID_E7A2&PID_04DD\\" + *serial;

  std::optional<std::vector<std::string>> ids = m_Seams.setup->AllInstanceIds();
  if (!ids) return;
  for (const std::string& id : *ids) {
    std::string member = ascii_upper(id);
    if (member.find(kScannerVendorProduct) != std::string::npos) {
      for (char& c : member) {
        if (c == '\\') c = '#';
      }
    }
    // A is sought anywhere in the id, in its '#' form, because a Windows volume id embeds its
    // disk's id that way. S must match whole, so serial 123 does not take 1234 with it; it keeps
    // its backslashes, as do ids without kScannerVendorProduct.
    if (member.find(A) != std::string::npos || (!S.empty() && iequals_ascii(member, S))) {
      WriteTraceLog("UninstallStorageDevice %s", member.c_str());
      m_Seams.setup->Remove(id);
    }
  }
}

void CDUNE9XMonitorModule::UninstallOffLineStorageDevices() {
  std::optional<std::vector<std::string>> ids = m_Seams.setup->DiskInstanceIds();
  if (!ids) return;
  for (const std::string& id : *ids) {
    bool bNoSerialNumber = false;
    const std::string name = m_Seams.lookups->ImagingDeviceSymbolicNameFromVolumeInstanceId(id, bNoSerialNumber);
    // An empty name alone does not rule a disk out: with bNoSerialNumber set it is still the
    // scanner's, only with a generated id.
    if ((name.empty() && !bNoSerialNumber) || m_Seams.lookups->IsVolumeDeviceOnLine(id)) continue;
    WriteTraceLog("UninstallOffLineStorageDevices %s", id.c_str());
    // Related nodes are touched only once the disk's own node is gone.
    if (m_Seams.setup->Remove(id) == kErrorSuccess) UninstallStorageDevice(id);
  }
}

void CDUNE9XMonitorModule::UninstallOffLineImagingDevices(VolumeMap mapOnLineVolumeDevices) {
  std::optional<std::vector<ImagingNode>> nodes = m_Seams.setup->ImagingNodes();
  if (!nodes) return;
  for (const ImagingNode& node : *nodes) {
    if (!node.symbolic_name) continue;
    const std::string upper = ascii_upper(*node.symbolic_name);
    // The map's keys are upper-case imaging paths, so the name is folded before the lookup. An
    // empty map means that every named node with the scanner's USB id is removed.
    if (upper.find(kScannerUsbId) == std::string::npos || mapOnLineVolumeDevices.count(upper) != 0) continue;
    WriteTraceLog("UninstallOffLineImagingDevices %s", upper.c_str());
    m_Seams.setup->Remove(node.instance_id);
  }
}

// Opens the key without creating it: where the model's key does not exist, nothing is written or
// traced.
void CDUNE9XMonitorModule::WriteReplaceMode(std::uint32_t value, const char* trace) {
  RegistryKey key;
  if (RegistryKey::predefined(RootKey::LocalMachine)
          .open(kModelKey, kKeyQueryValue | kKeySetValue | kKeyWow64_64Key, key) != kErrorSuccess) {
    return;
  }
  WriteTraceLog("%s", trace);
  key.set_dword("ReplaceMode", value);
}

}  // namespace monitor
