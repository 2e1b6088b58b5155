// GeneralOperation and the raw-data read against the emulated scanner with a
// profile that has every block: caller buffers smaller than what the device
// or the library holds are filled to their end and never past it, and
// values whose fixed size the caller's buffer cannot hold are refused.
#include <cstring>

#include "oemdriver/general/general_api.h"
#include "oemdriver/maintenance/tests/opened_device_fixture.h"

namespace oem::testing {
namespace {

constexpr std::uint8_t kCanary = 0xC5;
constexpr std::size_t kGuard = 64;

class GeneralBounds : public OpenedDeviceTest {
 protected:
  void BeforeOpen() override {
    Control("profile 1 inquiry 92 2");      // two numbered entries
    Control("profile 1 inquiry 159 0x12");  // imprint blocks, paper-handling blocks
    Control("profile 1 inquiry 161 0x41");  // the 0x56 block
    Control("profile 1 inquiry 164 0x10");  // calibration qualifier 6
    Control("profile 1 planar");            // raw colour lines repacked by the library
  }
  // A buffer of n bytes followed by a guard of canary bytes.
  struct Guarded {
    explicit Guarded(std::size_t n) : size(n), bytes(n + kGuard, kCanary) {}
    bool intact() const {
      for (std::size_t i = size; i < bytes.size(); ++i) {
        if (bytes[i] != kCanary) return false;
      }
      return true;
    }
    std::size_t size;
    Bytes bytes;
  };
  int Read(std::uint16_t tag, std::uint32_t type, std::uint16_t count, void* data) {
    return api::GeneralOperation(api::kGeneralRead, tag, type, count, data);
  }
  int Send(std::uint16_t tag, std::uint32_t type, std::uint16_t count, const void* data) {
    return api::GeneralOperation(api::kGeneralSend, tag, type, count, const_cast<void*>(data));
  }
};

TEST_F(GeneralBounds, ReadsIntoSmallBuffersStopAtTheirEnd) {
  // The device's blocks hold more than the callers ask for.
  Bytes numbered(33 * 2 + 4, 0);
  const std::uint32_t count = 66;
  std::memcpy(numbered.data(), &count, 4);
  for (int i = 0; i < 2; ++i) {
    numbered[4 + 33 * i] = static_cast<std::uint8_t>(i + 1);
    numbered[4 + 33 * i + 1] = static_cast<std::uint8_t>(0x10 + i);
  }
  ASSERT_EQ(Send(0x4012, 2, static_cast<std::uint16_t>(numbered.size()), numbered.data()), 1) << Status().error_code;
  ASSERT_EQ(Send(0x4019, 2, 260, Bytes(260, 0x33).data()), 1);
  ASSERT_EQ(Send(0x4017, 2, 16, Bytes(16, 0x44).data()), 1);

  struct Case {
    const char* what;
    std::uint16_t tag;
    std::uint16_t n;
  };
  const Case cases[] = {
      {"numbered entries, count word cut", 39, 2},     {"numbered entries, one record and a half", 39, 50},
      {"imprint block 1", 51, 6},                      {"imprint block 2", 52, 8},
      {"product identification", 10, 3},               {"JPEG AC luminance values", 0x4004, 10},
      {"JPEG luminance quantisation", 0x4001, 1},      {"calibration bytes", 27, 3},
      {"paper-handling block", 55, 1},                 {"calibration qualifier 6", 91, 2},
      {"maximum length", 11, 1},                       {"skew angle", 50, 1},
  };
  for (const Case& c : cases) {
    Guarded buffer(c.n);
    EXPECT_EQ(Read(c.tag, 2, c.n, buffer.bytes.data()), 1) << c.what;
    EXPECT_TRUE(buffer.intact()) << c.what;
  }
  // The whole answer when the buffer holds it.
  Guarded whole(100);
  ASSERT_EQ(Read(39, 2, 100, whole.bytes.data()), 1);
  std::uint32_t got = 0;
  std::memcpy(&got, whole.bytes.data(), 4);
  EXPECT_EQ(got, 66u);
  EXPECT_EQ(whole.bytes[4 + 33], 2) << "second record numbered 2";
  EXPECT_EQ(whole.bytes[4 + 33 + 1], 0x11);
  EXPECT_TRUE(std::all_of(whole.bytes.begin() + 70, whole.bytes.begin() + 100, [](std::uint8_t b) { return b == 0; }));
}

TEST_F(GeneralBounds, FixedSizeValuesLargerThanTheCallersBufferAreRefused) {
  struct Case {
    const char* what;
    int operation;
    std::uint16_t tag;
    std::uint16_t n;
    Bytes data;
  };
  Bytes count_too_big(10, 0);
  const std::uint32_t claimed = 66;  // two records announced, 6 bytes given
  std::memcpy(count_too_big.data(), &claimed, 4);
  count_too_big[4] = 1;
  const Case cases[] = {
      {"imprint block 0 of 15 bytes", api::kGeneralSend, 0x4017, 15, Bytes(15, 1)},
      {"imprint value of 1 byte", api::kGeneralSend, 0x4018, 1, Bytes(1, 1)},
      {"imprint block 2 of 259 bytes", api::kGeneralSend, 0x4019, 259, Bytes(259, 1)},
      {"numbered entries beyond the buffer", api::kGeneralSend, 0x4012, 10, count_too_big},
      {"numbered entries without a count word", api::kGeneralSend, 0x4012, 3, Bytes(3, 0)},
      {"imprint entries not whole", api::kGeneralRead, 53, 300, Bytes(300, 0)},
  };
  for (const Case& c : cases) {
    ClearCommands();
    Guarded buffer(c.n);
    std::copy(c.data.begin(), c.data.end(), buffer.bytes.begin());
    EXPECT_EQ(api::GeneralOperation(static_cast<std::uint8_t>(c.operation), c.tag, 2, c.n, buffer.bytes.data()), 0)
        << c.what;
    EXPECT_TRUE(Commands().empty()) << c.what;
    EXPECT_TRUE(buffer.intact()) << c.what;
  }
}

TEST_F(GeneralBounds, RawDataStaysInsideTheCallersBuffer) {
  ASSERT_NE(Driver().device.inquiry[94] & 0x40, 0);
  Bytes request(16, 0);
  request[8] = 4;   // colour
  request[10] = 2;  // two bytes per pixel and channel
  Bytes reply(32);
  ASSERT_EQ(api::SendControlRawData(request.data(), reply.data()), 1);
  std::uint16_t pixels = 0;
  std::memcpy(&pixels, reply.data(), 2);
  ASSERT_EQ(pixels, 2592);
  // The reply's line holds 2592 pixels: 15552 bytes the repacking would take.
  for (std::uint32_t length : {1u, 100u, 7777u, 15552u}) {
    Guarded buffer(length);
    EXPECT_EQ(api::ReadRawData(buffer.bytes.data(), length), 1) << length;
    EXPECT_TRUE(buffer.intact()) << length;
  }
}

}  // namespace
}  // namespace oem::testing
