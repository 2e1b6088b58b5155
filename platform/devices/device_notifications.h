// Device-interface notifications: arrival (0x8000) and removal (0x8004) of
// the interfaces of one class, as the machine's USB bus attaches and detaches
// devices, whichever process did it. Whoever changes the bus calls
// signal_device_change(); each watcher then compares the present interfaces
// with what it saw before. A device unplugged and plugged again between two
// looks still gives its removal and then its arrival (its plug generation
// changed).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/devices/device_tree.h"
#include "platform/machine/machine_root.h"

namespace platform {

inline constexpr std::uint32_t kDbtDeviceArrival = 0x8000;
inline constexpr std::uint32_t kDbtDeviceQueryRemoveFailed = 0x8002;
inline constexpr std::uint32_t kDbtDeviceRemoveComplete = 0x8004;

// Tells every watcher of the machine that the device list changed.
void signal_device_change(const MachineRoot& root);

class DeviceInterfaceWatcher {
 public:
  // Called on the watcher's own thread, one change at a time.
  using Callback = std::function<void(std::uint32_t event_type, const DeviceInterface& device)>;

  // Starts watching `class_guid`; the interfaces present now give no
  // notice. Null when the watch cannot be set up (errno tells why).
  static std::unique_ptr<DeviceInterfaceWatcher> start(const MachineRoot& root, std::string class_guid,
                                                       Callback callback);
  // Stops the thread; no callback runs after it returns.
  ~DeviceInterfaceWatcher();
  DeviceInterfaceWatcher(const DeviceInterfaceWatcher&) = delete;
  DeviceInterfaceWatcher& operator=(const DeviceInterfaceWatcher&) = delete;

  struct State;
  explicit DeviceInterfaceWatcher(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

}  // namespace platform
