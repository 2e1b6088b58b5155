// The exchanges' log lines with the debug log on: retries, polls, the sense
// evaluation and a refused oversize block each leave their line.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>

#include "oemdriver/command/tests/command_device_fixture.h"
#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/debuglog/debug_settings.h"
#include "platform/registry/registry_key.h"

namespace oem::testing {
namespace {

// Runs exchanges with the debug log switched on and searches the log file for the line each one
// leaves. The fixture prepares the log folder and registry settings before it opens the log, and
// the test opens its device after that, so the opening is logged as well. The text is read once
// the log has been closed.
class ExchangeLog : public CommandDeviceTest {
 protected:
  void SetUp() override {
    CommandDeviceTest::SetUp();
    std::filesystem::create_directories(root().drive_c() / "logs");
    platform::RegistryKey key;
    // A failure here ends SetUp and skips the test body, but TearDown still runs.
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .create(kDebugSettingsKey, platform::kKeyAllAccess, key),
              platform::kErrorSuccess);
    key.set_string("SAVEPATH", "C:\\logs");
    key.set_dword("DEBUGLEVEL", 3);
    key.set_dword("BUFFERED_LOG", 0);
    OpenDebugLog();
  }
  void TearDown() override {
    // The test body has already closed the log by now, so this second close has to be harmless; it
    // matters when the body stops early.
    CloseDebugLog();
    CommandDeviceTest::TearDown();
  }
  std::string LogText() {
    // A file that cannot be opened gives an empty text, and each expected line is then reported as
    // not found.
    std::ifstream in(root().drive_c() / "logs" / "TRDrv.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(ExchangeLog, RetriesPollsAndSensesAreLogged) {
  auto io = OpenDevice();
  std::array<std::uint8_t, 165> buffer{};
  // Two sends fail, which gives the lines error(A)1 and error(A)2, and the read still succeeds on
  // a later try.
  Control("fail setdata 1 1 2");
  ASSERT_TRUE(io->Read10Plain(buffer.data(), 128, 0x69));
  Control("info 1 0 0 2");
  ASSERT_TRUE(io->ImageRead(buffer.data(), 128, 0x69, 0x0A0D, 0));
  // Key 3 with pair 0x8001, logged as decimal 32769, and location 12 gives 3300 + 12 = 3312.
  Control("sense 1 0x00 3 0x8001 12");
  ASSERT_FALSE(io->TestUnitReady());
  ASSERT_TRUE(io->Inquiry(buffer.data(), 165));
  std::vector<std::uint8_t> small(64, 0);
  // The block asks for 0x80 = 128 bytes but the buffer holds 64, so the exchange is refused with
  // its own log line.
  ASSERT_FALSE(io->DoImage(CommandBlock{0x28, 0, 0x69, 0, 0x0A, 0x0D, 0, 0, 0x80, 0}, small, {}));
  CloseDebugLog();

  const std::string log = LogText();
  const char* expected[] = {
      "=> CNT96226::Open",
      "DoIo Send scsi command error(A)1",
      "DoIo Send scsi command error(A)2",
      "System send command 10 bytes + data 0 bytes",
      "System total receive data 128 bytes",
      "=> CAsicIO::DoImage code = 0x28 - 0x69",
      "Information.Status = 0",
      "Information.Status = 1, Information.Addr = ",
      "bSenseKey=3",
      "ASCnASCQ=32769",
      "long-error = 3312",
      "Dump Inquiry",
      "block of 128 bytes exceeds 64 bytes",
      "Check device handle 1 is USB: VID = E7A2 PID = 04DD SN = D9XEMU00001",
  };
  for (const char* line : expected) EXPECT_NE(log.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace oem::testing
