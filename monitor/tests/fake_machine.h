// A small in-memory device tree for the sweep's tests: scanners plugged and
// unplugged (USB, disk and volume nodes), imaging nodes with their
// SymbolicName, nodes that refuse state changes, and a driver update that
// can be missing, fail, ask for a restart or unplug the scanner meanwhile.
// It answers the scanner lookups by the naming rule, as the machine does.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "monitor/monitor_seams.h"

namespace monitor::testing {

struct FakeNode {
  enum class Kind { Usb, Disk, Volume, Imaging };
  Kind kind = Kind::Imaging;
  bool present = true;
  bool enabled = true;
  bool has_interface = true;  // an imaging root node gets one with its driver
  std::optional<std::string> symbolic_name;
  std::vector<std::string> hardware_ids;
  int refusals = 0;  // state changes that succeed yet keep the state
  bool veto = false;  // state changes fail
  bool device_installed = true;  // false: its installation failed unrecorded
};

enum class DriverUpdate { Installs, ModuleMissing, ExportMissing, Fails, AsksRestart, UnplugsMeanwhile };

class FakeMachine : public ScannerLookups, public DeviceSetup {
 public:
  static std::string DiskId(const std::string& serial);
  static std::string SymbolicName(const std::string& serial);

  // Adds or marks present the scanner's USB, disk and volume nodes.
  void Plug(const std::string& serial);
  void Unplug(const std::string& serial);
  // An imaging node as an earlier installation left it.
  std::string AddImagingNode(const std::string& serial, bool present, bool enabled);

  std::map<std::string, FakeNode> nodes;  // by instance id
  DriverUpdate update = DriverUpdate::Installs;
  bool inf_class_fails = false;
  std::vector<std::string> removed;
  std::vector<std::string> state_calls;  // "<id> enable|disable"
  std::function<void()> during_update;

  // ScannerLookups
  std::string ImagingDeviceSymbolicNameFromVolumeInstanceId(const std::string& strInstanceId,
                                                            bool& bNoSerialNumber) const override;
  bool IsDeviceOn(const std::string& strSymbolicName) const override;
  bool IsNewImagingDeviceOn() const override;
  void ListOnLineVolumeDevices(VolumeMap& map) const override;
  bool FindImagingDevice(const std::string& strSymbolicName) const override;
  bool IsImagingDeviceEnabled(const std::string& strSymbolicName) const override;
  bool IsVolumeDeviceOnLine(const std::string& strInstanceId) const override;

  // DeviceSetup
  std::optional<std::vector<ImagingNode>> ImagingNodes() override;
  std::optional<std::vector<std::string>> DiskInstanceIds() override;
  std::optional<std::vector<std::string>> AllInstanceIds() override;
  std::optional<std::vector<ImagingNode>> NodesWithHardwareId(const std::string& hardware_id) override;
  platform::Win32Error ChangeState(const std::string& instance_id, bool enable, bool& restart) override;
  platform::Win32Error Remove(const std::string& instance_id) override;
  std::optional<platform::InfClass> GetInfClass(const std::string& inf_path, platform::Win32Error& error) override;
  platform::Win32Error CreateRootDevice(const platform::InfClass& inf_class, const std::string& hardware_id,
                                        std::string& instance_id) override;
  platform::Win32Error UpdateDriver(const std::string& hardware_id, const std::string& inf_path,
                                    bool& reboot) override;

  // Imaging nodes (ids) of the scanner with this serial.
  std::vector<std::string> ImagingNodesOf(const std::string& serial) const;
};

}  // namespace monitor::testing
