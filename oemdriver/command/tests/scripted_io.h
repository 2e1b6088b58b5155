// A command object whose exchanges are scripted: each DoIo/DoImage call
// records its command block and takes the next scripted answer, so the
// command layer is tested without a device.
#pragma once

#include <deque>
#include <vector>

#include "oemdriver/command/io_object.h"

namespace oem::testing {

struct ScriptedAnswer {
  ErrorCode code = kErrorNone;     // 0: the exchange succeeds
  std::uint32_t eop_size = 0;      // end-of-page size the failure carries
  std::uint8_t fill = 0;           // byte the received data is filled with
  std::uint32_t transfer_size = 0; // last transfer size of an image exchange
};

struct RecordedExchange {
  bool image = false;
  CommandBlock command{};
  std::size_t receive = 0;
  std::vector<std::uint8_t> sent;
};

class ScriptedIo : public IoObject {
 public:
  std::deque<ScriptedAnswer> answers;
  std::vector<RecordedExchange> exchanges;

  bool DoIo(const CommandBlock& command, std::span<std::uint8_t> receive,
            std::span<const std::uint8_t> send) override {
    return Answer(false, command, receive, send);
  }
  bool DoImage(const CommandBlock& command, std::span<std::uint8_t> receive,
               std::span<const std::uint8_t> send) override {
    return Answer(true, command, receive, send);
  }
  bool GetButtonStatus(ButtonRecord&) override { return false; }

  void SetMultifeedContinue(bool on) { m_MultifeedContinue = on; }
  void SetScanRunning(bool on) { m_ScanRunning = on; }
  SenseData& SenseBytes() { return m_Sense; }

 private:
  bool Answer(bool image, const CommandBlock& command, std::span<std::uint8_t> receive,
              std::span<const std::uint8_t> send) {
    exchanges.push_back({image, command, receive.size(), {send.begin(), send.end()}});
    ScriptedAnswer answer;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    for (auto& byte : receive) byte = answer.fill;
    if (image) m_LastTransferSize = answer.transfer_size;
    m_EopSize = answer.eop_size;
    if (answer.code != kErrorNone) m_ErrorCode = answer.code;
    return answer.code == kErrorNone;
  }
};

}  // namespace oem::testing
