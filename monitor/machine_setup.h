// DeviceSetup on the machine's device tree, and newdev's driver update
// loaded by name as the system's library.
#pragma once

#include "monitor/monitor_seams.h"
#include "platform/machine/machine_root.h"

namespace monitor {

// Puts the sweep's device queries and changes on the real machine, behind the DeviceSetup
// interface that the monitor module calls. Queries tell failure by nullopt, apart from an empty
// list, while changes return a Win32 error. The constant here is what UpdateDriver returns when a
// failed update left no error code.
inline constexpr platform::Win32Error kErrorGenFailure = 31;

class MachineSetup final : public DeviceSetup {
 public:
  MachineSetup();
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

 private:
  // Taken once by the constructor, so the calls that use it work on the same root for the object's
  // life.
  platform::MachineRoot m_Root;
};

}  // namespace monitor
