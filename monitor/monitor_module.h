// CDUNE9XMonitorModule's device work: one sweep over the scanner disks
// (EnumerateDevices with its re-check), and the imaging node actions it runs:
// enable or disable a scanner's imaging node, install a node for a scanner
// that has none, and remove the nodes of scanners no longer attached.
//
// Replace mode (HWProps.ini [TWAIN] MultiScanner 0, the default) is by
// design: when a scanner without an imaging node arrives, the nodes of every
// other unit of the model that is not attached are removed.
#pragma once

#include <cstdint>
#include <string>

#include "monitor/monitor_seams.h"

namespace monitor {

inline constexpr const char* kImagingHardwareId = "DUNE9X_DRIVER_PNP_ID";
// HKLM (64-bit view) key of ReplaceMode, DeviceID and ImagingDeviceID.
inline constexpr const char* kModelKey = "Software\\Kestrelon\\DUNE9X";
inline constexpr std::uint32_t kInstallHoldMs = 5000;

// HWProps.ini [TWAIN]: MultiScanner (0: replace mode) and Repeat.
struct MonitorSettings {
  bool DoReplace = true;
  int Repeat = 3;
};

// The model's settings, read from its model folder; defaults without the file.
MonitorSettings ReadMonitorSettings();

class CDUNE9XMonitorModule {
 public:
  CDUNE9XMonitorModule(MonitorSettings settings, MonitorSeams seams);

  // One sweep: a pass, and a re-check pass with the services stopped when a
  // state change did not take or an installation met other scanner disks.
  void EnumerateDevices();
  // One pass; the number of scanner disks seen, present or absent.
  unsigned EnumerateDUNE9XVolumeDevices();

  bool EnableImagingDevice(const std::string& strSymbolicName, bool& bFound, bool bEnable);
  bool InstallImagingDevice(const std::string& strSymbolicName);
  bool InstallImagingDriver(const std::string& strSymbolicName);
  bool SaveImagingDeviceIds(const std::string& strSymbolicName, const std::string& strImagingDeviceId);
  bool GetImagingDriverInfPath(std::string& path) const;
  void UninstallStorageDevice(const std::string& strInstanceId);
  void UninstallOffLineStorageDevices();
  void UninstallOffLineImagingDevices(VolumeMap mapOnLineVolumeDevices);
  // Removes the nodes an installation that never ended left half-made: they
  // carry the imaging hardware id but no SymbolicName of type REG_SZ, so no
  // lookup finds them, and the next driver update would bind them too.
  void RemoveHalfMadeImagingNodes();
  // At the service's start: the services an ended re-check left stopped.
  void RestartServicesLeftStopped();
  // Returns the ms until it wants to run again (0xFFFFFFFF: no sooner than
  // the loop's own turn).
  std::uint32_t RestartFailedServices();
  // Set when a service whose restarts it keeps ends; may be null.
  const platform::Event* ServiceEnded() const { return m_Seams.service_ended; }
  // At the service's start: the device installations a killed monitor left half-made.
  void FinishDeviceInstallations();

  const MonitorSettings& Settings() const { return m_Settings; }
  bool ReCheck() const { return m_bReCheck; }
  bool Installed() const { return m_bInstalled; }
  int CurrentRepeat() const { return m_nCurrentRepeat; }
  void SetCurrentRepeat(int repeat) { m_nCurrentRepeat = repeat; }

 private:
  void WriteReplaceMode(std::uint32_t value, const char* trace);
  void RemoveNewNode(const std::string& strInstanceId);
  void StepReached(const char* step);

  MonitorSettings m_Settings;
  MonitorSeams m_Seams;
  bool m_bReCheck = false;
  bool m_bInstalled = false;
  int m_nCurrentRepeat = 0;
};

}  // namespace monitor
