// A command object that keeps an NVM record (big-endian, as the device does)
// and a QE record, records every exchange, and fails or corrupts on demand:
// the NVM operations tested without a device.
#pragma once

#include <algorithm>
#include <vector>

#include "oemdriver/command/command_block.h"
#include "oemdriver/command/io_object.h"

namespace oem::testing {

struct NvmExchange {
  bool send = false;
  std::uint8_t type = 0;
  std::uint16_t qualifier = 0;
  std::vector<std::uint8_t> data;  // sent bytes, or the length read
};

class NvmFakeIo : public IoObject {
 public:
  std::array<std::uint8_t, 128> nvm{};  // device order
  std::array<std::uint8_t, 160> qe{};
  std::vector<NvmExchange> exchanges;
  // Fault injection: the n-th next send or read fails (0 = none).
  int fail_send_at = 0;
  int fail_read_at = 0;
  // Reads after the first return the record with this byte flipped (an NVM
  // that forgets what was written).
  int corrupt_read_byte = -1;

  std::vector<NvmExchange> Sends() const;

  bool DoIo(const CommandBlock& command, std::span<std::uint8_t> receive,
            std::span<const std::uint8_t> send) override;
  bool DoImage(const CommandBlock& command, std::span<std::uint8_t> receive,
               std::span<const std::uint8_t> send) override {
    return DoIo(command, receive, send);
  }
  bool GetButtonStatus(ButtonRecord&) override { return false; }
  // As the USB transport: the endorser channel transfers nothing.
  std::int32_t CallTransportHook(TransportHook, std::span<std::uint8_t> buffer) override {
    std::fill(buffer.begin(), buffer.end(), 0);
    return 1;
  }

 private:
  int sends_ = 0;
  int reads_ = 0;
};

}  // namespace oem::testing
