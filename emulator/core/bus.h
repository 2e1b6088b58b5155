// The emulated USB bus of one machine: attached scanners as transport
// handles, plug generations, connections, per-device time-outs and injected
// transport faults. Thread-safe; every bridge call of every process lands here.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/core/bridge_port.h"
#include "emulator/core/scsi_device.h"

namespace emulator {

// An attach or detach that did not take effect, with the listener's reason.
class ChangeNotRecorded : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::uint16_t kDune9xVendorId = 0xE7A2;
inline constexpr std::uint16_t kDune9xProductId = 0x04DD;
inline constexpr const char* kDefaultSerial = "D9XEMU00001";
inline constexpr std::uint32_t kDefaultTimeoutSeconds = 15;
inline constexpr std::uint32_t kMaxTimeoutSeconds = 3600;

// Who makes a call: the calling process. Connections belong to a process.
using ClientId = std::uint64_t;

struct DeviceConfig {
  std::uint16_t vendor_id = kDune9xVendorId;
  std::uint16_t product_id = kDune9xProductId;
  std::string serial = kDefaultSerial;  // may be empty: a device without a serial string
  bool mute = false;                    // answers its ids but no command block: its probe fails
};

struct DeviceInfo {
  std::int32_t handle = 0;
  DeviceConfig config;
  bool attached = false;
  std::uint32_t generation = 0;
  std::string interface_path;
};

// Entry points a transport fault can hit.
enum class CallKind { kEnum, kConnect, kAvailable, kSetData, kGetData, kStatus, kInfo, kIds, kMemoryRead, kMemoryWrite, kTimeout };
std::optional<CallKind> parse_call_kind(std::string_view name);

// The device-interface path Windows would give the device. The instance part
// is the USB serial; a device without one gets a generated instance id.
std::string interface_path(const DeviceConfig& config, std::int32_t handle);

// True for a serial the bus accepts: up to 23 of A-Z, a-z, 0-9, '_' and '-'.
bool valid_serial(std::string_view serial);

class Bus {
 public:
  // Devices keep their files in `state`/<serial>/.
  explicit Bus(StateFolder state);
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Adds a device (attached when `attached`); returns its handle, the next free
  // slot number unless `handle` names one.
  std::int32_t add_device(const DeviceConfig& config, bool attached = true, std::int32_t handle = 0,
                          std::uint32_t generation = 0);
  // False for an unknown handle. A change the machine could not record
  // (the listener's `record` threw) is not made and throws
  // ChangeNotRecorded: the bus and the machine's device tree never disagree.
  bool attach(std::int32_t handle);
  bool detach(std::int32_t handle);

  // Bridge entry points. `handles` receives the attached devices in slot order.
  CallResult enumerate(std::vector<std::int32_t>& handles);
  CallResult connect(ClientId client, std::int32_t handle);
  CallResult disconnect(ClientId client, std::int32_t handle);
  CallResult is_available(ClientId client, std::int32_t handle);
  CallResult get_data(ClientId client, std::int32_t handle, std::uint8_t command, std::span<std::uint8_t> out);
  CallResult set_data(ClientId client, std::int32_t handle, std::uint8_t command, std::span<const std::uint8_t> data);
  CallResult memory_read(ClientId client, std::int32_t handle, std::uint32_t address, std::span<std::uint8_t> out);
  CallResult memory_write(ClientId client, std::int32_t handle, std::uint32_t address, std::span<const std::uint8_t> data);
  CallResult timeout_get(std::int32_t handle, std::uint32_t& seconds);
  CallResult timeout_set(std::int32_t handle, std::uint32_t seconds, ClientId client = 0);

  // One control command line (see bus_control.cpp); returns the reply text.
  // Throws std::invalid_argument for a command it does not understand.
  // `still_wanted` (may be empty) is asked before a folder's pages, read at
  // length, go into the tray: a load its caller gave up loads nothing.
  std::string control(std::string_view line, const std::function<bool()>& still_wanted = {});

  std::vector<DeviceInfo> devices() const;

  // `record` gets the device list a change makes before the bus takes it,
  // outside the bus lock (a slow machine database never stalls the
  // bridge); `announce` follows a change the bus took. Both are called
  // once for the list as it is when set.
  void set_change_listener(std::function<void(const std::vector<DeviceInfo>&)> record,
                           std::function<void()> announce = {});

 private:
  struct CallFault {
    CallKind kind;
    std::int32_t handle;  // 0: any device
    std::uint32_t skip;   // matching calls to let pass first
    std::uint32_t times;
    bool hang;
  };
  struct Device;

  Device* find(std::int32_t handle);
  const Device* find(std::int32_t handle) const;
  std::vector<DeviceInfo> devices_locked() const;
  // Has the machine record `proposed`, the list after a `change`; throws
  // ChangeNotRecorded when it cannot. Called with change_mutex_ held.
  void record(const std::vector<DeviceInfo>& proposed, const char* change);
  // Checks the faults for a call; a fired fault gives the call's result.
  // `client` is the calling process, counted when its call hangs.
  std::optional<CallResult> fault_for(std::unique_lock<std::mutex>& lock, CallKind kind, std::int32_t handle,
                                      ClientId client = 0);
  // The device of a vendor call, when it is attached and connected by `client`.
  CallResult usable(ClientId client, std::int32_t handle, Device*& device);

  // Control commands, under the lock.
  std::string control_locked(std::unique_lock<std::mutex>& lock, const std::vector<std::string>& words);
  // load/refill of a folder: the files are read with the lock let go.
  std::string load_folder(std::unique_lock<std::mutex>& lock, const std::vector<std::string>& words,
                          const std::string& folder, const std::function<bool()>& still_wanted);
  std::string state_of(const Device& device) const;

  StateFolder state_;
  mutable std::mutex mutex_;
  std::condition_variable changed_cv_;
  std::map<std::int32_t, std::unique_ptr<Device>> devices_;
  std::vector<CallFault> call_faults_;
  // One change of the device list at a time, held through its recording,
  // so the list recorded is the one the bus then takes; never taken while
  // holding mutex_.
  std::mutex change_mutex_;
  std::function<void(const std::vector<DeviceInfo>&)> record_;
  std::function<void()> announce_;
};

}  // namespace emulator
