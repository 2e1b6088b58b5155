// Learning state and the test-scan command and data.
#include <array>
#include <cstring>

#include "oemdriver/maintenance/maintenance_api.h"
#include "oemdriver/maintenance/operation_support.h"
#include "oemdriver/system/byte_order.h"

namespace oem {

namespace {

// The clock and power-off commands use the codes 0xA8 and 0xA9 too, but they send under them,
// while the test scan reads.
constexpr std::uint8_t kTestCommandType = 0xA8;
constexpr std::uint8_t kTestDataType = 0xA9;
constexpr std::uint8_t kLearningType = 0xAA;
constexpr std::uint32_t kTestCommandLength = 36;

// Shared by both test-scan calls, so they name the same feature and log the same line; the
// learning calls run without it.
FrameOptions TestScanOptions() {
  FrameOptions options;
  options.feature = 60;
  options.skip_line = "Current scanner can not receieve ScanToTest. Skip this command.";
  return options;
}

}  // namespace

namespace api {

int ScanToTestCommand(std::uint32_t* out) {
  return RunDeviceOperation("ScanToTestCommand", TestScanOptions(), [&](CurrentDevice& d) {
    if (out == nullptr) RefuseParameter();
    std::array<std::uint8_t, kTestCommandLength> reply{};
    Check(d.io.Read10(reply.data(), kTestCommandLength, kTestCommandType, 0, 0));
    ByteSwap32InPlace(reply.data());
    // The caller's buffer must hold all 36 bytes, nine 32-bit words, although the parameter looks
    // like a single one. It is written only after the read has passed Check.
    std::memcpy(out, reply.data(), kTestCommandLength);
    return true;
  });
}

int ReadScanToTestData(std::uint32_t length, void* out) {
  return ReadBlockOperation("ReadScanToTestData", kTestDataType, 0, out, length, TestScanOptions());
}

int ReadLearningStatus(std::uint32_t length, void* out) {
  // Reads under the same code that SendLearningStatus writes; the caller chooses the length in
  // both directions.
  return ReadBlockOperation("ReadLearningStatus", kLearningType, 0, out, length);
}

int SendLearningStatus(std::uint32_t length, const void* data) {
  return SendBlockOperation("SendLearningStatus", kLearningType, 0, data, length);
}

}  // namespace api

}  // namespace oem
