// The sweep: a pass over every scanner disk, and the re-check pass with the
// imaging services stopped.
#include "install/sysutil/trace_log.h"
#include "monitor/monitor_module.h"
#include "settings_ui/driver_page/hwprops.h"
#include "settings_ui/module/model_folder.h"

namespace monitor {

using sysutil::WriteTraceLog;

// Brings each scanner's imaging node in line with its disk: enabled while the scanner is on,
// disabled while it is off, installed when it is on and has no node. EnumerateDevices clears the
// pass state, tidies up after earlier runs and makes one pass, whose results decide whether a
// second follows with the services stopped. In replace mode a pass first removes the nodes of
// absent units. That mode holds when MultiScanner is 0 or missing, and Repeat falls back to 3.
MonitorSettings ReadMonitorSettings() {
  const settings_ui::HWPropsFile file(settings_ui::ModelFolder("DUNE9X"));
  MonitorSettings settings;
  settings.DoReplace = file.GetHWPropsInt("MultiScanner", 0) == 0;
  settings.Repeat = file.GetHWPropsInt("Repeat", 3);
  return settings;
}

void CDUNE9XMonitorModule::EnumerateDevices() {
  m_bReCheck = false;
  m_bInstalled = false;
  m_nCurrentRepeat = 0;
  WriteTraceLog("\nEnumerateDevices START");
  // A device installation ended in the middle (a kill) or failed (a
  // read-only folder, a full disk) is made again at each pass, so the
  // next arrival or start serves the scanner once the cause is gone.
  FinishDeviceInstallations();
  // A monitor ended in the middle of an installation left its node behind.
  RemoveHalfMadeImagingNodes();
  const unsigned n = EnumerateDUNE9XVolumeDevices();
  // With one scanner disk an installation alone asks for no second pass; with n = 2 and one of
  // them just installed it does. m_bReCheck asks for it whatever the count.
  if (m_bReCheck || (m_bInstalled && n > 1)) {
    WriteTraceLog("EnumerateDevices StopServices ReCheck Repeat:%i", m_Settings.Repeat);
    // Lives to the end of this block, so it spans the whole second pass.
    std::unique_ptr<RecheckScope> stopped;
    if (m_Seams.stop_services) stopped = m_Seams.stop_services();
    StepReached("services-stopped");
    // The first pass runs with a repeat count of 0; only the re-check gets the configured one.
    m_nCurrentRepeat = m_Settings.Repeat;
    EnumerateDUNE9XVolumeDevices();
  }
  WriteTraceLog("EnumerateDevices END\n");
}

void CDUNE9XMonitorModule::RestartServicesLeftStopped() {
  if (m_Seams.restart_left_stopped) m_Seams.restart_left_stopped();
}

void CDUNE9XMonitorModule::FinishDeviceInstallations() {
  if (m_Seams.finish_installations) m_Seams.finish_installations();
}

std::uint32_t CDUNE9XMonitorModule::RestartFailedServices() {
  return m_Seams.restart_failed ? m_Seams.restart_failed() : 0xFFFFFFFF;
}

unsigned CDUNE9XMonitorModule::EnumerateDUNE9XVolumeDevices() {
  WriteTraceLog("EnumerateDUNE9XVolumeDevices START: DoReplace - %08X", m_Settings.DoReplace);
  VolumeMap mapOnLineVolumeDevices;
  m_Seams.lookups->ListOnLineVolumeDevices(mapOnLineVolumeDevices);
  WriteTraceLog("EnumerateDUNE9XVolumeDevices mapOnLineVolumeDevices Size=%i",
                static_cast<int>(mapOnLineVolumeDevices.size()));
  for (const auto& [key, value] : mapOnLineVolumeDevices) {
    WriteTraceLog("EnumerateDUNE9XVolumeDevices mapOnLineVolumeDevices[%s]='%s'", key.c_str(), value.c_str());
  }
  // Cleared at each pass, so a 1 from an earlier arrival does not outlast it.
  WriteReplaceMode(0, "EnumerateDUNE9XVolumeDevices init ReplaceMode = 0");
  if (m_Settings.DoReplace && m_Seams.lookups->IsNewImagingDeviceOn()) {
    WriteReplaceMode(1, "EnumerateDUNE9XVolumeDevices set ReplaceMode = 1");
    UninstallOffLineImagingDevices(mapOnLineVolumeDevices);
    UninstallOffLineStorageDevices();
  }

  unsigned count = 0;
  // Listed after the replace-mode removals, so the loop walks the tree as they left it.
  std::optional<std::vector<std::string>> disks = m_Seams.setup->DiskInstanceIds();
  if (!disks) return count;
  for (const std::string& strInstanceId : *disks) {
    WriteTraceLog("EnumerateDUNE9XVolumeDevices: strInstanceId - %s", strInstanceId.c_str());
    bool bNoSerialNumber = false;
    const std::string name =
        m_Seams.lookups->ImagingDeviceSymbolicNameFromVolumeInstanceId(strInstanceId, bNoSerialNumber);
    WriteTraceLog("EnumerateDUNE9XVolumeDevices ImagingDeviceSymbolicNameFromVolumeInstanceId - %s, %08X",
                  name.c_str(), bNoSerialNumber);
    // A disk that yields no imaging name is passed over and not counted.
    if (name.empty()) continue;
    ++count;
    const bool on = m_Seams.lookups->IsDeviceOn(name);
    WriteTraceLog("EnumerateDUNE9XVolumeDevices IsDeviceOn - %08X", on);
    bool bFound = false;
    EnableImagingDevice(name, bFound, on);
    WriteTraceLog("EnumerateDUNE9XVolumeDevices EnableImagingDevice - bEnable:%08X, bFound:%08X ", on, bFound);
    // Only a scanner that is on and has no node goes on to an installation; an absent one without
    // a node is left alone.
    if (bFound || !on) continue;
    WriteTraceLog("EnumerateDUNE9XVolumeDevices InstallImagingDevice - '%s'", name.c_str());
    // Set before the attempt and whatever its outcome, so a failed installation beside other
    // scanner disks also leads to the re-check.
    m_bInstalled = true;
    InstallImagingDevice(name);
    // The scanner may have been unplugged while its node was being installed; the node is then
    // disabled at once rather than left enabled for an absent device.
    const bool on2 = m_Seams.lookups->IsDeviceOn(name);
    WriteTraceLog("EnumerateDUNE9XVolumeDevices IsDeviceOn 2 - %08X", on2);
    if (!on2) {
      WriteTraceLog("EnumerateDUNE9XVolumeDevices IsDeviceOn 2 - %08X", 0);
      EnableImagingDevice(name, bFound, false);
      WriteTraceLog("EnumerateDUNE9XVolumeDevices EnableImagingDevice 2 - bEnable:%08X, bFound:%08X ", 0, bFound);
    }
  }
  return count;
}

}  // namespace monitor
