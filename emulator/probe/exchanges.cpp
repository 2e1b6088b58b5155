// The host-side exchange shapes.
#include "emulator/probe/exchanges.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "emulator/core/byte_order.h"

namespace emulator {

namespace {

// Runs command blocks on one device through the bridge's entry points and gathers data, status and
// errors in an Exchange. Each exchange keeps the order command, data, status. do_io sends the
// command and its outgoing data as one block, do_image polls for a block's address and reads it
// from device memory, and both leave the status word to read_status_and_sense. do_simple_io sends
// outgoing data separately and makes a single attempt at each step. Bridge calls that return zero
// become transport failures in tries.
constexpr int kTries = 3;
constexpr std::uint32_t kMaxNotReadyPolls = 1000000;

}  // namespace

std::vector<std::uint8_t> inquiry_cdb(std::uint8_t allocation, std::uint8_t lun) {
  return {0x12, static_cast<std::uint8_t>(lun << 5), 0, 0, allocation, 0, 0, 0, 0, 0};
}

// The qualifier fills bytes 4 and 5, the length bytes 6 to 8, high byte first: type 0x69,
// qualifier 0x0A0D, length 128 give 28 00 69 00 0A 0D 00 00 80 00.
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

// Clears errno before each attempt so that an old value is not taken for this call's. A success
// after a failed attempt leaves that attempt's errno in result.error, so transport_failed is what
// tells failure.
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
  // The sense request runs through do_io and so comes back here; leaving out opcode 0x03 stops the
  // recursion after one level.
  if (result.status_word != 0 && cdb[0] != 0x03) {
    const Exchange sense = do_io(std::vector<std::uint8_t>{0x03, 0, 0, 0, 22, 0, 0, 0, 0, 0}, {}, 22);
    result.sense = sense.data;
  }
  // transport_failed may still be set from the data phase, so a zero status word alone does not
  // make the exchange ok.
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
  // The status is read even when the data phase failed.
  read_status_and_sense(cdb, result);
  return result;
}

Exchange Exchanger::do_image(std::span<const std::uint8_t> cdb, std::uint32_t receive) {
  Exchange result;
  if (api_.DeviceTimeOutSet != nullptr) api_.DeviceTimeOutSet(handle_, 30);
  // Each return after the longer time-out is set must go through finish, which sets 15 seconds
  // again. It also moves result out, so nothing may use result afterwards.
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
    // Only not-ready answers count as polls. When the limit is reached the status is still not
    // ready, and the check for READY below ends the call.
    if (result.info_status != NVUSB_INFO_NOT_READY || ++polls >= kMaxNotReadyPolls) break;
  }
  // Multiplied in 64 bits: counts of 0x10000 each would wrap to 0 in 32 bits and slip past the
  // size check.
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
  // Here ok means only that each step went through; callers look at status_word themselves.
  result.ok = true;  // the status word is not judged here
  return result;
}

}  // namespace emulator
