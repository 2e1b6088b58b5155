// The exchange forms against the emulated scanner, call by call, and every
// sense the device returns mapped to its internal error code.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "emulator/core/inquiry_profile.h"
#include "oemdriver/command/tests/command_device_fixture.h"

namespace oem::testing {
namespace {

using Lines = std::vector<std::string>;

// Drives CAsicIO against the emulated scanner and checks the order and size of the transport
// calls, the data delivered, the error code for each sense, and the device time-out around an
// image exchange. A CallLog attached to the transport turns the calls into text lines, Control
// injects conditions into the emulator, and State reads back what the emulator holds. The tests
// that loop over cases share one opened device, so each case must leave it ready for the next.
constexpr CommandBlock kNvmRead{0x28, 0, 0x69, 0, 0x0A, 0x0D, 0, 0, 0x80, 0};

class Exchanges : public CommandDeviceTest {};

struct ShapeCase {
  const char* what;
  std::function<bool(CAsicIO&)> run;
  Lines calls;
};

TEST_F(Exchanges, EachShapeMakesItsCalls) {
  auto io = OpenDevice();
  std::array<std::uint8_t, 200> buffer{};
  std::vector<std::uint8_t> nvm = DeviceNvm(emulator::kDefaultSerial);
  std::vector<std::uint8_t> window(79, 0);
  // The last number in a set, get or mem line is the byte count. A plain command is 10 bytes out,
  // any data, then a 4-byte status. Send10 puts its data behind the command, so 10 + 128 gives
  // "set 0 138". INQUIRY may take 200 bytes but its second step asks for 165, the size the device
  // announces. The image exchange is framed by the time-outs 2 and 1 from ShortTimings.
  const ShapeCase cases[] = {
      {"command without data", [](CAsicIO& c) { return c.TestUnitReady(); }, {"set 0 10", "get 1 4"}},
      {"command with data in", [&](CAsicIO& c) { return c.Read10Plain(buffer.data(), 128, 0x69); },
       {"set 0 10", "get 0 128", "get 1 4"}},
      {"command with data out in the same transfer",
       [&](CAsicIO& c) { return c.Send10(nvm.data(), 128, 0x85, 0); }, {"set 0 138", "get 1 4"}},
      {"one byte read through two", [&](CAsicIO& c) { return c.Read10Plain(buffer.data(), 1, 0xA0); },
       {"set 0 10", "get 0 2", "get 1 4"}},
      {"INQUIRY in two steps", [&](CAsicIO& c) { return c.Inquiry(buffer.data(), 200); },
       {"set 0 10", "get 0 5", "get 1 4", "set 0 10", "get 0 165", "get 1 4"}},
      {"image exchange", [&](CAsicIO& c) { return c.ImageRead(buffer.data(), 128, 0x69, 0x0A0D, 0); },
       {"timeout 2", "set 0 10", "get 2 24", "mem 128", "get 1 4", "timeout 1"}},
      {"single exchange with data in",
       [&](CAsicIO& c) { return CAsicIO::DoSimpleIo(c.Transport(), 1, kNvmRead, {buffer.data(), 128}); },
       {"set 0 10", "get 0 128", "get 1 4"}},
      {"single exchange with data out",
       [&](CAsicIO& c) {
         // Unlike Send10, the single exchange sends command and data as two transfers, hence a set
         // of 10 followed by a set of 128.
         return CAsicIO::DoSimpleIo(c.Transport(), 1, CommandBlock{0x2A, 0, 0x85, 0, 0, 0, 0, 0, 0x80, 0}, {}, nvm);
       },
       {"set 0 10", "set 0 128", "get 1 4"}},
      {"status word with a sense pending",
       [&](CAsicIO& c) { return c.SetWindow(window.data(), 79); },
       {"set 0 89", "get 1 4", "set 0 10", "get 0 22", "get 1 4"}},
  };
  for (const ShapeCase& c : cases) {
    CallLog log;
    // Attached after the device is open and anew for each case, so the lines hold just the calls
    // of that case.
    log.Attach(io->Transport());
    const bool ok = c.run(*io);
    // This row is picked out by its text, so the string must stay equal to the one in the table.
    // The all-zero window is refused by the device, and the failing status leads to a REQUEST
    // SENSE of 22 bytes, as no scan is running.
    if (std::string(c.what) == "status word with a sense pending") {
      EXPECT_FALSE(ok) << c.what;
      EXPECT_EQ(io->GetErrorCode(), kErrorParameterCheck) << c.what;  // 5/2C02: the window is invalid
    } else {
      EXPECT_TRUE(ok) << c.what << ": error code " << io->GetErrorCode();
    }
    EXPECT_EQ(log.Lines(), c.calls) << c.what;
  }
  // The emulator's own view: each exchange was completed in the right order, and the one sense
  // raised was fetched.
  EXPECT_EQ(State("protocol_errors"), "0");
  EXPECT_EQ(State("abandoned_commands"), "0");
  EXPECT_EQ(State("sense_pending"), "0");
}

// The same NVM record is read through the plain and the image path, which must deliver identical
// bytes. The transfer size is checked before INQUIRY runs, while it still belongs to the image
// read.
TEST_F(Exchanges, DataArrivesWhereItWasAsked) {
  auto io = OpenDevice();
  std::array<std::uint8_t, 128> plain{};
  std::array<std::uint8_t, 128> image{};
  ASSERT_TRUE(io->Read10Plain(plain.data(), 128, 0x69));
  ASSERT_TRUE(io->ImageRead(image.data(), 128, 0x69, 0x0A0D, 0));
  const std::vector<std::uint8_t> expected = DeviceNvm(emulator::kDefaultSerial);
  EXPECT_EQ(std::vector<std::uint8_t>(plain.begin(), plain.end()), expected);
  EXPECT_EQ(std::vector<std::uint8_t>(image.begin(), image.end()), expected);
  EXPECT_EQ(io->LastTransferSize(), 128u);
  std::array<std::uint8_t, 165> inquiry{};
  ASSERT_TRUE(io->Inquiry(inquiry.data(), 165));
  EXPECT_TRUE(std::equal(inquiry.begin(), inquiry.end(), emulator::dune9x_inquiry().begin()));
}

struct SenseCase {
  const char* what;
  std::string inject;  // control command, or empty
  std::function<bool(CAsicIO&)> run;
  ErrorCode code;
};

TEST_F(Exchanges, EverySenseOfTheDeviceMapsToItsCode) {
  auto io = OpenDevice();
  std::array<std::uint8_t, 128> buffer{};
  // One byte short of the 128-byte record, so the device itself rejects the write.
  std::vector<std::uint8_t> bad_nvm(127, 0);
  const auto tur = [](CAsicIO& c) { return c.TestUnitReady(); };
  // An injected sense names the device, the opcode it waits for (read.0x69 limits it to READs of
  // that data type), the key, the pair and, for a jam, byte 3. The codes are written as numbers,
  // so a changed constant fails here too. Pair 0x0401 shows the precedence: key 2 alone gives
  // 2009, but the unlisted pair turns it into 2999.
  const SenseCase cases[] = {
      // What the device reports by itself.
      {"image READ without a scan", "", [&](CAsicIO& c) { return c.Read10Plain(buffer.data(), 128, 0x00); }, 2999},
      {"unknown data type", "", [&](CAsicIO& c) { return c.Read10Plain(buffer.data(), 16, 0x77); }, 2005},
      {"NVM with an unknown qualifier", "", [&](CAsicIO& c) { return c.Read10(buffer.data(), 128, 0x69, 0x1234, 0); }, 2005},
      {"NVM write of the wrong size", "", [&](CAsicIO& c) { return c.Send10(bad_nvm.data(), 127, 0x85, 0); }, 2005},
      {"command the device refuses", "sense 1 0x31 5 0x2000", [](CAsicIO& c) { return c.ObjectPosition(1); }, 2005},
      {"cover open", "cover 1 open", tur, 2014},
      // Forced conditions, one per row of the table's kinds.
      {"warming up", "sense 1 0x00 2 0", tur, 2009},
      {"hardware error", "sense 1 0x00 4 0", tur, 2004},
      {"aborted", "sense 1 0x00 11 0", tur, 2010},
      {"jam without location", "sense 1 0x00 3 0x8001", tur, 2013},
      {"jam at location 7", "sense 1 0x00 3 0x8001 7", tur, 3307},
      {"jam at location 250", "sense 1 0x00 3 0x8001 250", tur, 3399},
      {"no paper", "sense 1 0x00 2 0x8003", tur, 2015},
      {"end of page", "sense 1 0x00 0 0x8004", tur, 2022},
      {"multifeed", "sense 1 0x00 3 0x8005", tur, 3101},
      {"EOP with multifeed", "sense 1 0x00 3 0x8015", tur, 2027},
      {"skew", "sense 1 0x00 3 0x801C", tur, 2033},
      {"NVM write failed", "sense 1 0x00 4 0x4403", tur, 2024},
      {"lamp", "sense 1 0x00 4 0x6000", tur, 2007},
      {"manual calibration", "sense 1 0x00 4 0x800F", tur, 3203},
      {"IP mask", "sense 1 0x00 5 0x8018", tur, 3502},
      {"scanner busy", "sense 1 0x00 2 0x9000", tur, 2001},
      {"not in the table", "sense 1 0x00 2 0x0401", tur, 2999},
      {"on a READ of one data type", "sense 1 read.0x69 2 0x8002", [&](CAsicIO& c) { return c.Read10Plain(buffer.data(), 128, 0x69); }, 2014},
      {"on an image exchange", "sense 1 read.0x69 0 0x8004", [&](CAsicIO& c) { return c.ImageRead(buffer.data(), 128, 0x69, 0x0A0D, 0); }, 2022},
  };
  for (const SenseCase& c : cases) {
    if (!c.inject.empty()) Control(c.inject);
    EXPECT_FALSE(c.run(*io)) << c.what;
    EXPECT_EQ(io->GetErrorCode(), c.code) << c.what;
    // Both resets run after each row, whether it injected something or not. An open cover left
    // behind would make the TestUnitReady below fail, and the following rows with it.
    Control("clear-faults");
    Control("cover 1 closed");
    // The condition was fetched and cleared: the next command is good.
    EXPECT_EQ(State("sense_pending"), "0") << c.what;
    EXPECT_TRUE(io->TestUnitReady()) << c.what << ": error code " << io->GetErrorCode();
  }
}

}  // namespace
}  // namespace oem::testing

namespace oem::testing {
namespace {

TEST_F(Exchanges, ImageExchangeRaisesTheDeviceTimeOutForItsLength) {
  auto io = OpenDevice();
  // OpenDevice has set the short test timings; this puts the defaults back, which are the 30 and
  // 15 expected below.
  io->SetTimings(IoTimings{});
  CallLog log;
  log.Attach(io->Transport());
  std::array<std::uint8_t, 128> buffer{};
  ASSERT_TRUE(io->ImageRead(buffer.data(), 128, 0x69, 0x0A0D, 0));
  ASSERT_FALSE(log.Lines().empty());
  // Raising the time-out has to be the first call and restoring it the last, so that the whole
  // exchange runs under the longer one.
  EXPECT_EQ(log.Lines().front(), "timeout 30");
  EXPECT_EQ(log.Lines().back(), "timeout 15");
  EXPECT_EQ(State("timeout"), "15");
  // The device and the transport's own record of the time-out must agree once the exchange is
  // over.
  EXPECT_EQ(io->Transport().TimeOut(), 15u);
}

}  // namespace
}  // namespace oem::testing
