// The fake NVM device.
#include "oemdriver/nvm/tests/nvm_fake_io.h"

#include <algorithm>

namespace oem::testing {

// Stands in for the device by logging each command in exchanges and then answering it from two
// byte arrays. DoIo logs before it tests for an injected fault, so Sends() also lists sends that
// failed. A failed send leaves the arrays unchanged.
std::vector<NvmExchange> NvmFakeIo::Sends() const {
  std::vector<NvmExchange> sends;
  for (const NvmExchange& e : exchanges) {
    if (e.send) sends.push_back(e);
  }
  return sends;
}

bool NvmFakeIo::DoIo(const CommandBlock& command, std::span<std::uint8_t> receive,
                     std::span<const std::uint8_t> send) {
  NvmExchange exchange;
  exchange.type = command[2];
  exchange.qualifier = ReadBigEndian16(&command[4]);
  if (command[0] == scsi_opcode::kSend10) {
    exchange.send = true;
    exchange.data.assign(send.begin(), send.end());
    exchanges.push_back(exchange);
    // The counter is raised before the comparison, so the first send is number 1 and a setting of
    // 0 never matches.
    if (++sends_ == fail_send_at) return Fail(kErrorWriteNvram);
    if (exchange.type == 0x85 && exchange.qualifier == 0xF0 && send.size() == qe.size()) {
      std::copy(send.begin(), send.end(), qe.begin());
    } else if (exchange.type == 0x85 && send.size() == nvm.size()) {
      // Any other qualifier reaches the NVM record, but just at its full 128 bytes; other lengths
      // are logged and succeed without storing anything.
      std::copy(send.begin(), send.end(), nvm.begin());
    }
    return true;
  }
  exchange.data.resize(receive.size());
  exchanges.push_back(exchange);
  if (command[0] != scsi_opcode::kRead10) return true;
  if (++reads_ == fail_read_at) return Fail(kErrorSystem);
  if (exchange.type == 0x69 && exchange.qualifier == 0xF0) {
    std::copy_n(qe.begin(), std::min(receive.size(), qe.size()), receive.begin());
  } else if (exchange.type == 0x69) {
    std::copy_n(nvm.begin(), std::min(receive.size(), nvm.size()), receive.begin());
    if (reads_ > 1 && corrupt_read_byte >= 0 && static_cast<std::size_t>(corrupt_read_byte) < receive.size()) {
      receive[static_cast<std::size_t>(corrupt_read_byte)] ^= 0xFF;
    }
  }
  return true;
}

}  // namespace oem::testing
