// What the device monitor's sweep needs of the machine, as narrow interfaces:
// the scanner lookups, the device tree's setup actions, the notifications
// object, the services stopped for a re-check and the installation's hold.
// The service runs them on the machine (machine_seams.h); tests run the
// sweep on fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/win_error.h"
#include "platform/files/inf_document.h"
#include "platform/sync/kernel_objects.h"

namespace monitor {

// Upper-cased imaging symbolic name -> disk instance id, of the present
// scanner volumes.
using VolumeMap = std::map<std::string, std::string>;

// The scanner's volume identity and the read-only device lookups.
class ScannerLookups {
 public:
  virtual ~ScannerLookups() = default;
  virtual std::string ImagingDeviceSymbolicNameFromVolumeInstanceId(const std::string& strInstanceId,
                                                                    bool& bNoSerialNumber) const = 0;
  virtual bool IsDeviceOn(const std::string& strSymbolicName) const = 0;
  virtual bool IsNewImagingDeviceOn() const = 0;
  virtual void ListOnLineVolumeDevices(VolumeMap& mapOnLineVolumeDevices) const = 0;
  virtual bool FindImagingDevice(const std::string& strSymbolicName) const = 0;
  virtual bool IsImagingDeviceEnabled(const std::string& strSymbolicName) const = 0;
  virtual bool IsVolumeDeviceOnLine(const std::string& strInstanceId) const = 0;
};

// A member of the image interface class: its node and the SymbolicName
// its driver key holds as REG_SZ (nullopt without a key or such a value).
struct ImagingNode {
  std::string instance_id;
  std::optional<std::string> symbolic_name;
  // False for a bound node whose device installation failed before it was
  // recorded, even as unfinished (a full disk): nothing would make it later.
  bool device_installed = true;
};

// The device tree's setup side. Listings give nullopt when no list can be
// built; actions give the error the setup call left.
class DeviceSetup {
 public:
  virtual ~DeviceSetup() = default;
  // The image interface class, present and absent members.
  virtual std::optional<std::vector<ImagingNode>> ImagingNodes() = 0;
  // The disk interface class, present and absent members.
  virtual std::optional<std::vector<std::string>> DiskInstanceIds() = 0;
  // Every node of every class, present or not.
  virtual std::optional<std::vector<std::string>> AllInstanceIds() = 0;
  // Nodes of every class, present or not, whose hardware ids hold the id.
  virtual std::optional<std::vector<ImagingNode>> NodesWithHardwareId(const std::string& hardware_id) = 0;
  // DIF_PROPERTYCHANGE, global scope; `restart` tells whether it waits for a restart.
  virtual platform::Win32Error ChangeState(const std::string& instance_id, bool enable, bool& restart) = 0;
  // DIF_REMOVE, global scope.
  virtual platform::Win32Error Remove(const std::string& instance_id) = 0;
  // SetupDiGetINFClass.
  virtual std::optional<platform::InfClass> GetInfClass(const std::string& inf_path, platform::Win32Error& error) = 0;
  // A root-enumerated node of the class, registered with the one hardware id.
  virtual platform::Win32Error CreateRootDevice(const platform::InfClass& inf_class, const std::string& hardware_id,
                                                std::string& instance_id) = 0;
  // newdev's UpdateDriverForPlugAndPlayDevices with INSTALLFLAG_FORCE:
  // ERROR_MOD_NOT_FOUND when the library is missing, ERROR_PROC_NOT_FOUND
  // when its export is, else the update's own result.
  virtual platform::Win32Error UpdateDriver(const std::string& hardware_id, const std::string& inf_path,
                                            bool& reboot) = 0;
};

// The notifications object in the console user's session.
class Notifications {
 public:
  virtual ~Notifications() = default;
  virtual void SetState(std::int32_t lPID, std::int32_t lState) = 0;
};

// Services stopped while the scope object lives ("stisvc" and the model's
// HAL services), started again when it goes.
class RecheckScope {
 public:
  virtual ~RecheckScope() = default;
};

struct MonitorSeams {
  ScannerLookups* lookups = nullptr;
  DeviceSetup* setup = nullptr;
  // Null when there is no object (nobody at the console, no server).
  std::function<std::unique_ptr<Notifications>()> create_notifications;
  std::function<std::unique_ptr<RecheckScope>()> stop_services;
  // Starts the services a re-check stopped and, ended before its end,
  // never started again.
  std::function<void()> restart_left_stopped;
  // Starts the model's HAL services whose process ended without reporting
  // stopped (a crash, a kill), as the service manager's restart on failure
  // would: a scanner's HAL service polls its button and serves its clients
  // for as long as the scanner is installed.
  // Returns the ms until it wants to look again (a restart's pause ends
  // then), or 0xFFFFFFFF when nothing waits.
  std::function<std::uint32_t()> restart_failed;
  // Set as soon as the process of a service restart_failed looks after
  // ends; null when nothing tells.
  const platform::Event* service_ended = nullptr;
  // Finishes the device installations of imaging nodes that a process ended
  // in the middle of (the monitor's own driver update killed while it made
  // the node's HAL copy or registered it) or that failed (a read-only
  // folder, a full disk): without it such a node keeps its driver and
  // SymbolicName, so no sweep installs it again, and has no HAL.
  std::function<void()> finish_installations;
  // The hold after an installation's final state (5000 ms).
  std::function<void(std::uint32_t ms)> hold;
  // The restart an installation asked for, told to whoever can act on it.
  std::function<void(const std::string& strSymbolicName)> restart_needed;
  // Called at each step of an installation and of a re-check, by name
  // ("node-created", "ids-saved", "driver-installed", "services-stopped"),
  // so a test can end the process there.
  std::function<void(const char* step)> step_reached;
  // The program-files folder ("C:\Program Files (x86)" on 64-bit Windows).
  std::function<std::string()> program_files_folder;
};

}  // namespace monitor
