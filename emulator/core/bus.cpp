// The emulated USB bus: devices, generations, connections and faults.
#include "emulator/core/bus.h"
#include "emulator/core/bus_device.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "emulator/core/byte_order.h"
#include "platform/usb_bridge/nvusb_abi.h"

namespace emulator {


// The match is exact and case-sensitive, and an unknown name gives nullopt, so the caller decides
// how to complain. A new CallKind needs a row in this table, or no name leads to it.
std::optional<CallKind> parse_call_kind(std::string_view name) {
  static const std::pair<std::string_view, CallKind> kNames[] = {
      {"enum", CallKind::kEnum},       {"connect", CallKind::kConnect},   {"available", CallKind::kAvailable},
      {"setdata", CallKind::kSetData}, {"getdata", CallKind::kGetData},   {"status", CallKind::kStatus},
      {"info", CallKind::kInfo},       {"ids", CallKind::kIds},           {"memread", CallKind::kMemoryRead},
      {"memwrite", CallKind::kMemoryWrite}, {"timeout", CallKind::kTimeout}};
  for (const auto& [text, kind] : kNames) {
    if (text == name) return kind;
  }
  return std::nullopt;
}

std::string interface_path(const DeviceConfig& config, std::int32_t handle) {
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "\\\\?\\usb#vid_%04x&pid_%04x#", config.vendor_id, config.product_id);
  // Without a serial the handle keeps two devices' paths apart: handle 3 gives 6&emu&0&3. Handles
  // survive replugs, so the path does too.
  const std::string instance = config.serial.empty() ? "6&emu&0&" + std::to_string(handle) : config.serial;
  return prefix + instance + "#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
}

// An empty serial passes, since a device may have none. The serial becomes a folder name and a
// part of the interface path, so separators such as '\', '/', '#' and '.' are refused.
bool valid_serial(std::string_view serial) {
  if (serial.size() > 23) return false;
  for (char c : serial) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Bus::Bus(StateFolder state) : state_(std::move(state)) {}

// Defined here and not in the header, because destroying the unique_ptr<Device> entries needs the
// complete Device type.
Bus::~Bus() = default;

// Call with mutex_ held. Detached devices are found as well, so a caller that needs a plugged one
// must check attached itself.
Bus::Device* Bus::find(std::int32_t handle) {
  auto it = devices_.find(handle);
  return it == devices_.end() ? nullptr : it->second.get();
}

const Bus::Device* Bus::find(std::int32_t handle) const {
  auto it = devices_.find(handle);
  return it == devices_.end() ? nullptr : it->second.get();
}

// The list is proposed under mutex_, recorded without it, and the device goes in under it again.
// change_mutex_ spans all three steps, so the handle and serial checked first are still free at
// the end. A bad serial or a taken handle or serial throws std::invalid_argument, a failed
// recording ChangeNotRecorded, both before the bus changes.
std::int32_t Bus::add_device(const DeviceConfig& config, bool attached, std::int32_t handle, std::uint32_t generation) {
  if (!valid_serial(config.serial)) throw std::invalid_argument("bad serial '" + config.serial + "'");
  const std::lock_guard change(change_mutex_);
  std::vector<DeviceInfo> proposed;
  {
    // A new slot number is one past the highest in use, and gaps are not filled: with handles 1
    // and 4 on the bus the next is 5.
    std::lock_guard lock(mutex_);
    // Handles are slot numbers from 1, kept across replugs, so the names the
    // host derives from them (its per-device lock letters) stay stable.
    if (handle <= 0) handle = devices_.empty() ? 1 : devices_.rbegin()->first + 1;
    if (devices_.count(handle) != 0) throw std::invalid_argument("handle " + std::to_string(handle) + " is taken");
    // A device keeps its files under its serial, so two devices never share one.
    for (const auto& [other, device] : devices_) {
      // Detached devices count too, since they keep their place on the bus. Devices without a
      // serial are exempt, so several of them can be added.
      if (!config.serial.empty() && device->config.serial == config.serial) {
        throw std::invalid_argument("serial " + config.serial + " is on the bus already");
      }
    }
    proposed = devices_locked();
  }
  // Built with mutex_ let go, so bridge calls on other devices go on meanwhile. If recording
  // throws, the unique_ptr discards the device.
  auto device = std::make_unique<Device>(handle, config, state_);
  device->attached = attached;
  device->generation = generation == 0 ? 1 : generation;
  const DeviceInfo added{handle, config, attached, device->generation, interface_path(config, handle)};
  // Inserted at its sorted place, so the recorded list has the order devices_locked() will give
  // later: 1 and 4 with a new 2 become 1, 2, 4.
  proposed.insert(std::upper_bound(proposed.begin(), proposed.end(), added,
                                   [](const DeviceInfo& a, const DeviceInfo& b) { return a.handle < b.handle; }),
                  added);
  // Not on the bus unless the machine knows it is.
  record(proposed, "add");
  {
    std::lock_guard lock(mutex_);
    devices_[handle] = std::move(device);
    changed_cv_.notify_all();
  }
  // Runs with mutex_ free but change_mutex_ still held: the listener may call devices(), but
  // adding, attaching or detaching from inside it would deadlock.
  if (announce_) announce_();
  return handle;
}

// Attaching an attached device succeeds without a new generation or a recording, so open
// connections stay good.
bool Bus::attach(std::int32_t handle) {
  const std::lock_guard change(change_mutex_);
  std::vector<DeviceInfo> proposed;
  {
    std::lock_guard lock(mutex_);
    const Device* device = find(handle);
    if (device == nullptr) return false;
    if (device->attached) return true;
    proposed = devices_locked();
  }
  for (DeviceInfo& info : proposed) {
    if (info.handle != handle) continue;
    info.attached = true;
    // Must match the increment made on the device below, or the recorded generation would differ
    // from the one the bus uses.
    ++info.generation;
  }
  // Recorded first: a plug the machine cannot record changes nothing.
  record(proposed, "attach");
  {
    std::lock_guard lock(mutex_);
    Device* device = find(handle);  // devices stay on the bus once added
    device->attached = true;
    ++device->generation;
    // A new plug: a new connection is needed, and what the device held only
    // while powered (window, reservation, the command in flight) is gone.
    device->connections.clear();
    // The port keeps its error counters and its next block address through a reset, so block
    // numbering goes on from the old plug.
    device->port.reset();
    device->firmware.reset();
    // A download cut off by the unplug would otherwise leave this flag set, as set_data() updates
    // it only after a firmware transfer.
    device->scsi.set_updating(false);
    device->scsi.on_plug();
    changed_cv_.notify_all();
  }
  if (announce_) announce_();
  return true;
}

// The generation stays as it is and only the next attach raises it: a device unplugged at 3 comes
// back as 4. Connections are left in place too, since usable() refuses a detached device and
// attach() clears them.
bool Bus::detach(std::int32_t handle) {
  const std::lock_guard change(change_mutex_);
  std::vector<DeviceInfo> proposed;
  {
    std::lock_guard lock(mutex_);
    const Device* device = find(handle);
    if (device == nullptr) return false;
    if (!device->attached) return true;
    proposed = devices_locked();
  }
  for (DeviceInfo& info : proposed) {
    if (info.handle == handle) info.attached = false;
  }
  // Recorded first: an unplug the machine cannot record leaves the device,
  // and a scan in progress on it, as they were.
  record(proposed, "detach");
  {
    std::lock_guard lock(mutex_);
    Device* device = find(handle);
    device->attached = false;
    device->port.reset();
    changed_cv_.notify_all();  // calls hung on it end now
  }
  if (announce_) announce_();
  return true;
}

// Must be called with mutex_ free, because the fallback calls devices(), which locks it. Without a
// listener every change counts as recorded.
void Bus::record(const std::vector<DeviceInfo>& proposed, const char* change) {
  if (!record_) return;
  try {
    record_(proposed);
  } catch (const std::exception& e) {
    // The machine may hold part of it: it is told the bus as it stays, as
    // far as it takes it, or the next change records it all.
    try {
      record_(devices());
    } catch (const std::exception&) {
    }
    throw ChangeNotRecorded(std::string("the ") + change + " did not take effect: " + e.what());
  }
}

// An exception from this first recording reaches the caller as it was thrown, not as
// ChangeNotRecorded, and the announcement is then left out.
void Bus::set_change_listener(std::function<void(const std::vector<DeviceInfo>&)> record,
                              std::function<void()> announce) {
  const std::lock_guard change(change_mutex_);
  record_ = std::move(record);
  announce_ = std::move(announce);
  if (record_) record_(devices());
  if (announce_) announce_();
}

std::vector<DeviceInfo> Bus::devices() const {
  std::lock_guard lock(mutex_);
  return devices_locked();
}

std::vector<DeviceInfo> Bus::devices_locked() const {
  std::vector<DeviceInfo> out;
  for (const auto& [handle, device] : devices_) {
    out.push_back({handle, device->config, device->attached, device->generation, interface_path(device->config, handle)});
  }
  return out;
}

// Faults are tried in list order and the first that is due decides the call. One with skip 2 and
// times 1 lets two matching calls pass, fails the third and is removed. A call that is skipped
// still goes on to later faults, so it can count down several.
std::optional<CallResult> Bus::fault_for(std::unique_lock<std::mutex>& lock, CallKind kind, std::int32_t handle,
                                        ClientId client) {
  for (auto it = call_faults_.begin(); it != call_faults_.end(); ++it) {
    if (it->kind != kind || (it->handle != 0 && it->handle != handle)) continue;
    if (it->skip > 0) {
      --it->skip;
      continue;
    }
    // Copied first, because the erase below may end the life of the entry.
    const bool hang = it->hang;
    if (--it->times == 0) call_faults_.erase(it);
    if (!hang) return CallResult::failure(EIO);

    // A hung transfer: it waits for the device time-out, and ends early when
    // the device goes away under it or a control lets the time-out pass.
    Device* device = find(handle);
    // Enumeration passes handle 0, which no device has, so a hung one times out at once instead of
    // waiting.
    if (device == nullptr) return CallResult::failure(ETIMEDOUT);
    // Counters are compared rather than flags, so a waiter that wakes late still notices an unplug
    // followed by a quick replug.
    const std::uint32_t generation = device->generation;
    const std::uint32_t expiries = device->expiries;
    ++device->blocked_calls;
    ++device->hung_calls;
    if (client != 0) ++device->hung_calls_of[client];
    changed_cv_.notify_all();
    // The wait lets go of mutex_, so other calls and controls proceed. The time-out is read once
    // here; a later timeout_set() does not change a wait already begun.
    changed_cv_.wait_for(lock, std::chrono::seconds(device->timeout_seconds), [&] {
      return !device->attached || device->generation != generation || device->expiries != expiries;
    });
    const bool gone = !device->attached || device->generation != generation;
    // Only blocked_calls goes down again: it counts the calls waiting now, while hung_calls keeps
    // the total.
    --device->blocked_calls;
    return CallResult::failure(gone ? ENODEV : ETIMEDOUT);
  }
  return std::nullopt;
}

// A connection holds the generation it was made in, so one from generation 3 gives ENOTCONN at
// generation 4, while an absent device gives ENODEV. Call with mutex_ held, and use device only
// after success.
CallResult Bus::usable(ClientId client, std::int32_t handle, Device*& device) {
  device = find(handle);
  if (device == nullptr || !device->attached) return CallResult::failure(ENODEV);
  auto it = device->connections.find(client);
  if (it == device->connections.end() || it->second != device->generation) return CallResult::failure(ENOTCONN);
  return CallResult::success();
}

CallResult Bus::enumerate(std::vector<std::int32_t>& handles) {
  std::unique_lock lock(mutex_);
  handles.clear();
  if (auto fault = fault_for(lock, CallKind::kEnum, 0)) return *fault;
  for (const auto& [handle, device] : devices_) {
    if (device->attached) handles.push_back(handle);
  }
  return CallResult::success();
}

CallResult Bus::connect(ClientId client, std::int32_t handle) {
  std::unique_lock lock(mutex_);
  Device* device = find(handle);
  if (device == nullptr || !device->attached) return CallResult::failure(ENODEV);
  if (auto fault = fault_for(lock, CallKind::kConnect, handle, client)) return *fault;
  if (!device->attached) return CallResult::failure(ENODEV);
  // Opening the device does not disturb a command another process has in
  // flight: the host's device lock keeps their exchanges apart.
  device->connections[client] = device->generation;
  return CallResult::success();
}

CallResult Bus::disconnect(ClientId client, std::int32_t handle) {
  std::lock_guard lock(mutex_);
  Device* device = find(handle);
  if (device == nullptr) return CallResult::failure(ENODEV);
  device->connections.erase(client);
  return CallResult::success();
}

// The fault is checked before the connection here, so it can also fire for a client that never
// connected.
CallResult Bus::is_available(ClientId client, std::int32_t handle) {
  std::unique_lock lock(mutex_);
  if (auto fault = fault_for(lock, CallKind::kAvailable, handle, client)) return *fault;
  Device* device = nullptr;
  return usable(client, handle, device);
}

CallResult Bus::get_data(ClientId client, std::int32_t handle, std::uint8_t command, std::span<std::uint8_t> out) {
  std::unique_lock lock(mutex_);
  Device* device = nullptr;
  if (CallResult r = usable(client, handle, device); !r.ok) return r;
  CallKind kind = CallKind::kGetData;
  if (command == NVUSB_CMD_STATUS) kind = CallKind::kStatus;
  if (command == NVUSB_CMD_IMAGE_INFO) kind = CallKind::kInfo;
  if (command == NVUSB_CMD_VENDOR_ID || command == NVUSB_CMD_PRODUCT_ID) kind = CallKind::kIds;
  if (auto fault = fault_for(lock, kind, handle, client)) return *fault;
  if (!device->attached) return CallResult::failure(ENODEV);

  if (command <= NVUSB_CMD_IMAGE_INFO) device->note_call(client, false);
  switch (command) {
    case NVUSB_CMD_TRANSFER:
      return device->port.receive_transfer(out);
    case NVUSB_CMD_STATUS:
      return device->port.receive_status(out);
    case NVUSB_CMD_IMAGE_INFO: {
      const InfoOverride* forced = device->forced_info ? &*device->forced_info : nullptr;
      // Only an answered record uses up a forced one.
      CallResult r = device->port.receive_info(out, forced);
      // The times count down per answered record, so a call refused for its phase or size leaves
      // the forced record for the next one.
      if (r.ok && forced != nullptr && --device->forced_info_times == 0) device->forced_info.reset();
      return r;
    }
    case NVUSB_CMD_VENDOR_ID:
    case NVUSB_CMD_PRODUCT_ID:
      // Length 16 belongs to the firmware download: ready poll, chunk status.
      if (out.size() == kFirmwareReplySize) return device->firmware.request(command, out);
      if (out.size() != 2) return CallResult::failure(EINVAL);
      // High byte first: vendor id 0xE7A2 is sent as E7 A2.
      put_be16(out, 0, command == NVUSB_CMD_VENDOR_ID ? device->config.vendor_id : device->config.product_id);
      return CallResult::success();
    case 5:
    case 6:
      return device->firmware.request(command, out);  // begin / end of a chunk
    default:
      return CallResult::failure(EINVAL);
  }
}

CallResult Bus::set_data(ClientId client, std::int32_t handle, std::uint8_t command, std::span<const std::uint8_t> data) {
  std::unique_lock lock(mutex_);
  Device* device = nullptr;
  if (CallResult r = usable(client, handle, device); !r.ok) return r;
  if (auto fault = fault_for(lock, CallKind::kSetData, handle, client)) return *fault;
  if (!device->attached) return CallResult::failure(ENODEV);
  if (command >= 4 && command <= 6) {
    // Firmware download: chunk address, chunk data, end block.
    CallResult r = device->firmware.send(command, data);
    // Done even when the transfer failed, so the SCSI side follows the state the download is
    // really in.
    device->scsi.set_updating(device->firmware.updating());
    if (auto image = device->firmware.take_image()) device->scsi.install_firmware(*image);
    return r;
  }
  if (command != NVUSB_CMD_TRANSFER) return CallResult::failure(EINVAL);
  if (device->config.mute) return CallResult::failure(EIO);
  // Holds one matching command block before the port sees it. The idle check keeps a data-out
  // transfer that happens to begin with the same byte from being taken for the command.
  if (device->hold_opcode && !data.empty() && data[0] == *device->hold_opcode &&
      (!device->hold_type || (data.size() > 2 && data[2] == *device->hold_type)) &&
      device->port.phase() == Phase::kIdle) {
    // Cleared before the wait, so the same command from another client is not held as well.
    device->hold_opcode.reset();
    device->hold_type.reset();
    const std::uint32_t generation = device->generation;
    const std::uint32_t lets_go = device->lets_go;
    device->holding = true;
    changed_cv_.notify_all();
    // This wait has no time-out: it ends by a let-go, after which the command runs as usual, or by
    // an unplug or replug, which fails it.
    changed_cv_.wait(lock, [&] {
      return !device->attached || device->generation != generation || device->lets_go != lets_go;
    });
    device->holding = false;
    if (!device->attached || device->generation != generation) return CallResult::failure(ENODEV);
  }
  device->note_call(client, true);
  return device->port.send_transfer(data);
}

// An injected fault returns before the port is asked, so the announced block is still there for a
// retry.
CallResult Bus::memory_read(ClientId client, std::int32_t handle, std::uint32_t address, std::span<std::uint8_t> out) {
  std::unique_lock lock(mutex_);
  Device* device = nullptr;
  if (CallResult r = usable(client, handle, device); !r.ok) return r;
  if (auto fault = fault_for(lock, CallKind::kMemoryRead, handle, client)) return *fault;
  if (!device->attached) return CallResult::failure(ENODEV);
  device->note_call(client, false);
  return device->port.memory_read(address, out);
}

CallResult Bus::memory_write(ClientId client, std::int32_t handle, std::uint32_t, std::span<const std::uint8_t>) {
  std::unique_lock lock(mutex_);
  Device* device = nullptr;
  if (CallResult r = usable(client, handle, device); !r.ok) return r;
  if (auto fault = fault_for(lock, CallKind::kMemoryWrite, handle, client)) return *fault;
  // Bridge memory writes carry nothing this device acts on.
  return CallResult::success();
}

CallResult Bus::timeout_get(std::int32_t handle, std::uint32_t& seconds) {
  std::lock_guard lock(mutex_);
  Device* device = find(handle);
  if (device == nullptr) return CallResult::failure(ENODEV);
  seconds = device->timeout_seconds;
  return CallResult::success();
}

// The time-out belongs to the device, not to the client, and attach() leaves it alone. 3600 is
// still accepted, and 0 stores 15.
CallResult Bus::timeout_set(std::int32_t handle, std::uint32_t seconds, ClientId client) {
  std::unique_lock lock(mutex_);
  Device* device = find(handle);
  if (device == nullptr) return CallResult::failure(ENODEV);
  if (auto fault = fault_for(lock, CallKind::kTimeout, handle, client)) return *fault;
  // Seconds; 0 restores the default. More than an hour is no time-out a
  // transfer can mean, and would overflow the waits built on it.
  if (seconds > kMaxTimeoutSeconds) return CallResult::failure(EINVAL);
  device->timeout_seconds = seconds == 0 ? kDefaultTimeoutSeconds : seconds;
  return CallResult::success();
}

}  // namespace emulator
