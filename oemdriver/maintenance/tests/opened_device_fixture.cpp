// The opened-device fixture.
#include "oemdriver/maintenance/tests/opened_device_fixture.h"

#include <sstream>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/driver_api.h"
#include "oemdriver/driver/tests/driver_test_support.h"
#include "oemdriver/general/locked_io.h"

namespace oem::testing {

namespace {

// Opens the emulated scanner through the library's own exports for each test and puts the driver
// state back afterwards. That state is shared by the whole process, so SetUp and TearDown both
// reset it, and a test neither inherits nor leaves stored windows, records or timings. Commands()
// and DeviceBlock() then show what reached the device.
void ResetStores() {
  DriverState& state = Driver();
  state.side.Clear();
  state.general.endorser_settings.Clear();
  state.general.skew_angles.Clear();
  state.general.raw = {};
  state.raw_data_control = {};
  state.raw_data_control_mode = false;
  state.firmware_timings = {};
  state.local_time = nullptr;
}

}  // namespace

void OpenedDeviceTest::SetUp() {
  BridgeDeviceTest::SetUp();
  ResetDriverState();
  ResetStores();
  // Runs after the resets, so they cannot undo what a derived fixture prepares, and before the
  // opening calls that are to see it.
  BeforeOpen();
  Driver().io_timings.lock_wait_ms = 300;
  ASSERT_EQ(api::InitializeDriver(), 1);
  ASSERT_EQ(api::InitializeScanner(), 1) << Driver().Status().error_code;
  // Drops the commands of the opening itself, so a test's trace starts empty.
  ClearCommands();
}

void OpenedDeviceTest::TearDown() {
  // The driver is reset while the base fixture's device still exists.
  ResetDriverState();
  ResetStores();
  CloseDebugLog();
  BridgeDeviceTest::TearDown();
}

std::vector<std::string> OpenedDeviceTest::Commands() {
  std::vector<std::string> out;
  std::istringstream lines(Control("trace 1"));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(" READ(10) ") != std::string::npos ? line.find(" READ(10) ")
                                                                          : line.find(" SEND(10) ");
    if (at == std::string::npos) continue;
    std::string text = line.substr(at + 1);
    // Lengths moved are implied by the block's length.
    const std::size_t out_at = text.find(" out=");
    // The last word is the status, so a line with "len=2 out=2" and ending in "good" becomes
    // "len=2 good".
    const std::size_t status_at = text.rfind(' ');
    out.push_back(text.substr(0, out_at) + text.substr(status_at));
  }
  return out;
}

Bytes OpenedDeviceTest::DeviceBlock(std::uint8_t type, std::uint16_t qualifier, std::uint32_t length) {
  Bytes block(length);
  // This read goes to the device as well, so compare Commands() before calling it.
  EXPECT_TRUE(LockedRead(*Driver().current_io, block.data(), length, type, qualifier));
  return block;
}

}  // namespace oem::testing
