// The host-side exchange shapes and the device probe.
#include "emulator/probe/exchanges.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "emulator/core/byte_order.h"
#include "emulator/probe/device_lock.h"

namespace emulator {

namespace {

constexpr int kTries = 3;
constexpr std::uint32_t kMaxNotReadyPolls = 1000000;
constexpr std::size_t kMaxHandles = 26;

std::string trimmed(const std::uint8_t* text, std::size_t size) {
  std::string s(reinterpret_cast<const char*>(text), size);
  s = s.substr(0, s.find('\0'));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

std::vector<std::uint8_t> inquiry_cdb(std::uint8_t allocation, std::uint8_t lun) {
  return {0x12, static_cast<std::uint8_t>(lun << 5), 0, 0, allocation, 0, 0, 0, 0, 0};
}

std::vector<std::uint8_t> read10_cdb(std::uint8_t type, std::uint16_t qualifier, std::uint32_t length) {
  std::vector<std::uint8_t> cdb{0x28, 0, type, 0, 0, 0, 0, 0, 0, 0};
  put_be16(cdb, 4, qualifier);
  put_be24(cdb, 6, length);
  return cdb;
}

std::vector<std::uint8_t> send10_cdb(std::uint8_t type, std::uint16_t qualifier, std::uint32_t length) {
  std::vector<std::uint8_t> cdb = read10_cdb(type, qualifier, length);
  cdb[0] = 0x2A;
  return cdb;
}

template <typename Call>
bool Exchanger::tries(int count, Call call, Exchange& result) {
  for (int attempt = 0; attempt < count; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    errno = 0;
    if (call() != 0) return true;
    result.error = errno;
  }
  result.transport_failed = true;
  return false;
}

void Exchanger::read_status_and_sense(std::span<const std::uint8_t> cdb, Exchange& result) {
  std::uint8_t word[4] = {};
  if (!tries(kTries, [&] { return api_.GetData(handle_, NVUSB_CMD_STATUS, word, 4); }, result)) {
    result.ok = false;
    return;
  }
  result.status_word = get_le32(word, 0);
  if (result.status_word != 0 && cdb[0] != 0x03) {
    const Exchange sense = do_io(std::vector<std::uint8_t>{0x03, 0, 0, 0, 22, 0, 0, 0, 0, 0}, {}, 22);
    result.sense = sense.data;
  }
  result.ok = !result.transport_failed && result.status_word == 0;
}

Exchange Exchanger::do_io(std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> data_out, std::uint32_t receive) {
  Exchange result;
  std::vector<std::uint8_t> block(cdb.begin(), cdb.end());
  block.insert(block.end(), data_out.begin(), data_out.end());
  bool sent = tries(kTries, [&] {
    return api_.SetData(handle_, NVUSB_CMD_TRANSFER, block.data(), static_cast<std::uint32_t>(block.size()));
  }, result);
  if (sent && receive > 0) {
    result.data.assign(receive, 0);
    if (!tries(kTries, [&] { return api_.GetData(handle_, NVUSB_CMD_TRANSFER, result.data.data(), receive); }, result)) {
      result.data.clear();
    }
  }
  read_status_and_sense(cdb, result);
  return result;
}

Exchange Exchanger::do_image(std::span<const std::uint8_t> cdb, std::uint32_t receive) {
  Exchange result;
  if (api_.DeviceTimeOutSet != nullptr) api_.DeviceTimeOutSet(handle_, 30);
  auto finish = [&] {
    if (api_.DeviceTimeOutSet != nullptr) api_.DeviceTimeOutSet(handle_, 15);
    return std::move(result);  // a block is megabytes: handed over, not copied
  };
  if (!tries(kTries, [&] {
        return api_.SetData(handle_, NVUSB_CMD_TRANSFER, cdb.data(), static_cast<std::uint32_t>(cdb.size()));
      }, result)) {
    return finish();
  }
  std::uint8_t info[NVUSB_INFO_SIZE] = {};
  std::uint32_t polls = 0;
  for (;;) {
    if (!tries(kTries, [&] { return api_.GetData(handle_, NVUSB_CMD_IMAGE_INFO, info, NVUSB_INFO_SIZE); }, result)) {
      return finish();
    }
    result.info_status = get_le32(info, NVUSB_INFO_OFFSET_STATUS);
    if (result.info_status != NVUSB_INFO_NOT_READY || ++polls >= kMaxNotReadyPolls) break;
  }
  const std::uint64_t announced =
      static_cast<std::uint64_t>(get_le32(info, NVUSB_INFO_OFFSET_COUNT1)) * get_le32(info, NVUSB_INFO_OFFSET_COUNT2);
  const std::uint32_t address = get_le32(info, NVUSB_INFO_OFFSET_ADDR);
  if (result.info_status == NVUSB_INFO_END_OF_PAGE) {
    result.block_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(announced, receive));
    return finish();
  }
  if (result.info_status != NVUSB_INFO_READY) return finish();  // aborted or an error value: no status word
  // Status 1 with address 0 carries no data. A device announcing more than
  // was asked for is refused instead of overrunning the buffer.
  result.block_size = address == 0 ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(announced, 0xFFFFFFFF));
  if (announced > receive && address != 0) {
    result.transport_failed = true;
    result.error = EOVERFLOW;
    return finish();
  }
  if (result.block_size > 0) {
    result.data.assign(result.block_size, 0);
    if (!tries(kTries, [&] { return api_.MemoryRead(handle_, address, result.block_size, result.data.data()); }, result)) {
      result.data.clear();
      return finish();
    }
  }
  read_status_and_sense(cdb, result);
  return finish();
}

Exchange Exchanger::do_simple_io(std::span<const std::uint8_t> cdb, std::uint32_t receive,
                                 std::span<const std::uint8_t> data_out) {
  Exchange result;
  auto once = [&](auto call) { return tries(1, call, result); };
  if (!once([&] { return api_.SetData(handle_, NVUSB_CMD_TRANSFER, cdb.data(), static_cast<std::uint32_t>(cdb.size())); })) {
    return result;
  }
  if (receive > 0) {
    result.data.assign(receive, 0);
    if (!once([&] { return api_.GetData(handle_, NVUSB_CMD_TRANSFER, result.data.data(), receive); })) return result;
  } else if (!data_out.empty()) {
    if (!once([&] {
          return api_.SetData(handle_, NVUSB_CMD_TRANSFER, data_out.data(), static_cast<std::uint32_t>(data_out.size()));
        })) {
      return result;
    }
  }
  std::uint8_t word[4] = {};
  if (!once([&] { return api_.GetData(handle_, NVUSB_CMD_STATUS, word, 4); })) return result;
  result.status_word = get_le32(word, 0);
  result.ok = true;  // the status word is not judged here
  return result;
}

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
  for (std::int32_t handle : table.handles) {
    ProbedDevice device;
    device.handle = handle;
    if (api.ConnectToDevice(handle) == 0) continue;
    // Under the device's lock, as the OEM library probes: another process's
    // exchange is never cut into.
    const DeviceLock lock(handle, lock_wait_ms);
    device.locked = lock.held();
    device.lock_error = lock.error();
    if (!lock.held()) {
      devices.push_back(device);
      continue;
    }
    std::uint8_t id[2] = {};
    if (api.GetData(handle, NVUSB_CMD_VENDOR_ID, id, 2) == 0) continue;
    device.vendor_id = get_be16(id, 0);
    if (api.GetData(handle, NVUSB_CMD_PRODUCT_ID, id, 2) == 0) continue;
    device.product_id = get_be16(id, 0);
    device.supported = device.vendor_id == 0xE7A2 && device.product_id == 0x04DD;
    if (device.supported) {
      Exchanger exchanger(api, handle);
      const Exchange inquiry = exchanger.do_simple_io(inquiry_cdb(0xA5), 165);
      const Exchange nvm = exchanger.do_simple_io(read10_cdb(0x69, 0x0A0D, 128), 128);
      if (inquiry.ok && nvm.ok) {
        device.answered = true;
        device.vendor = trimmed(inquiry.data.data() + 8, 8);
        device.product = trimmed(inquiry.data.data() + 16, 16);
        // The serial field counts only when it is NUL-terminated.
        const auto* serial = nvm.data.data() + 46;
        if (std::find(serial, serial + 24, 0) != serial + 24) device.serial = trimmed(serial, 24);
      }
    }
    devices.push_back(device);
  }
  return devices;
}

}  // namespace emulator
