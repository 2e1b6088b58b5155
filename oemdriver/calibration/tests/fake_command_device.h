// A command object that answers READ(10) by data type from a table and
// records every SEND(10), so device-side steps are tested without a device.
#pragma once

#include <algorithm>
#include <map>
#include <vector>

#include "oemdriver/command/io_object.h"

namespace oem::testing {

// Stands in for the scanner: DoIo looks up the command's data type in tables the test fills
// beforehand, and logs reads and sends in order of arrival. A failure entry wins over a scripted
// reply, and DoImage shares the same path.
struct SentBlock {
  std::uint8_t type = 0;
  std::uint16_t qualifier = 0;
  std::vector<std::uint8_t> data;
};

class FakeCommandDevice : public IoObject {
 public:
  std::map<std::uint8_t, std::vector<std::uint8_t>> reads;
  std::map<std::uint8_t, ErrorCode> read_failures;
  std::map<std::uint8_t, ErrorCode> send_failures;
  std::vector<SentBlock> sends;
  std::vector<std::uint8_t> read_types;

  bool DoIo(const CommandBlock& command, std::span<std::uint8_t> receive,
            std::span<const std::uint8_t> send) override {
    const std::uint8_t type = command[2];
    if (command[0] == scsi_opcode::kRead10) {
      read_types.push_back(type);
      if (auto failure = read_failures.find(type); failure != read_failures.end()) return Fail(failure->second);
      // A type without a reply succeeds with all zeros, and a short reply is padded with zeros.
      std::fill(receive.begin(), receive.end(), 0);
      if (auto reply = reads.find(type); reply != reads.end()) {
        // A reply longer than the buffer is cut to the size asked for.
        std::copy_n(reply->second.begin(), std::min(reply->second.size(), receive.size()), receive.begin());
      }
      return true;
    }
    if (command[0] == scsi_opcode::kSend10) {
      // Logged before the failure lookup, so a refused send still counts in `sends`.
      sends.push_back({type, static_cast<std::uint16_t>((command[4] << 8) | command[5]), {send.begin(), send.end()}});
      if (auto failure = send_failures.find(type); failure != send_failures.end()) return Fail(failure->second);
    }
    return true;
  }
  bool DoImage(const CommandBlock& command, std::span<std::uint8_t> receive,
               std::span<const std::uint8_t> send) override {
    return DoIo(command, receive, send);
  }
  bool GetButtonStatus(ButtonRecord&) override { return false; }
};

}  // namespace oem::testing
