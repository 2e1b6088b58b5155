// The device probe: one thread per reported device, all joined before it
// returns.
#include "emulator/probe/device_probe.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>

#include "emulator/core/byte_order.h"
#include "emulator/probe/device_lock.h"
#include "emulator/probe/exchanges.h"

namespace emulator {

namespace {

constexpr std::size_t kMaxHandles = 26;

std::string trimmed(const std::uint8_t* text, std::size_t size) {
  std::string s(reinterpret_cast<const char*>(text), size);
  s = s.substr(0, s.find('\0'));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool ran_out(const Exchange& exchange) { return exchange.transport_failed && exchange.error == ETIMEDOUT; }

// One device as the probe reports it; nothing when it does not connect or
// its ids cannot be read.
std::optional<ProbedDevice> probe_one(const BridgeEntryPoints& api, std::int32_t handle, std::uint32_t lock_wait_ms) {
  ProbedDevice device;
  device.handle = handle;
  if (api.ConnectToDevice(handle) == 0) return std::nullopt;
  // Under the device's lock, as the OEM library probes: another process's
  // exchange is never cut into.
  const DeviceLock lock(handle, lock_wait_ms);
  device.locked = lock.held();
  device.lock_error = lock.error();
  if (!lock.held()) return device;
  std::uint8_t id[2] = {};
  if (api.GetData(handle, NVUSB_CMD_VENDOR_ID, id, 2) == 0) return std::nullopt;
  device.vendor_id = get_be16(id, 0);
  if (api.GetData(handle, NVUSB_CMD_PRODUCT_ID, id, 2) == 0) return std::nullopt;
  device.product_id = get_be16(id, 0);
  device.supported = device.vendor_id == 0xE7A2 && device.product_id == 0x04DD;
  if (!device.supported) return device;
  Exchanger exchanger(api, handle);
  const Exchange inquiry = exchanger.do_simple_io(inquiry_cdb(0xA5), 165);
  // A device that let the INQUIRY run out would let the NVM read run out
  // too: a second whole time-out says nothing new.
  if (ran_out(inquiry)) {
    device.timed_out = true;
    return device;
  }
  const Exchange nvm = exchanger.do_simple_io(read10_cdb(0x69, 0x0A0D, 128), 128);
  device.timed_out = ran_out(nvm);
  if (inquiry.ok && nvm.ok) {
    device.answered = true;
    device.vendor = trimmed(inquiry.data.data() + 8, 8);
    device.product = trimmed(inquiry.data.data() + 16, 16);
    // The serial field counts only when it is NUL-terminated.
    const auto* serial = nvm.data.data() + 46;
    if (std::find(serial, serial + 24, 0) != serial + 24) device.serial = trimmed(serial, 24);
  }
  return device;
}

}  // namespace

std::vector<ProbedDevice> probe_devices(const BridgeEntryPoints& api, std::uint32_t lock_wait_ms) {
  struct Table {
    std::vector<std::int32_t> handles;
  } table;
  auto callback = [](void* context, std::int32_t handle) -> int {
    auto* t = static_cast<Table*>(context);
    if (handle <= 0 || t->handles.size() >= kMaxHandles) return 0;
    t->handles.push_back(handle);
    return 1;
  };
  std::vector<ProbedDevice> devices;
  if (api.EnumAvailableDevice == nullptr || api.EnumAvailableDevice(&table, callback) == 0) return devices;
  // Side by side: devices that stall cost the probe one time-out, not one each.
  std::vector<std::optional<ProbedDevice>> found(table.handles.size());
  {
    std::vector<std::jthread> askers;
    askers.reserve(table.handles.size());
    for (std::size_t i = 0; i < table.handles.size(); ++i) {
      auto ask = [&api, &found, &table, i, lock_wait_ms] { found[i] = probe_one(api, table.handles[i], lock_wait_ms); };
      try {
        askers.emplace_back(ask);
      } catch (const std::system_error&) {
        ask();  // no thread to be had: asked here, in turn
      }
    }
  }  // every asker is joined here
  for (auto& device : found) {
    if (device) devices.push_back(std::move(*device));
  }
  return devices;
}

}  // namespace emulator
