// The OEM library in front of a device host that stops answering (SIGSTOP):
// its command ends with the library's own failure status after one device
// time-out, and works again once the host goes on and a reopening finds it
// answering. Its device list, and the front end's listing, beside devices
// that stall: each stalled device is asked once, all of them side by side,
// and the answering scanner is listed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "emulator/install/bridge_install.h"
#include "emulator/tests/host_process.h"
#include "oemdriver/command/asic_io.h"
#include "oemdriver/command/error_codes.h"
#include "platform/testing/temp_machine_root.h"
#include "tools/main_job/tests/main_job_run.h"

namespace {

constexpr std::uint8_t kLampState = 0xA0;

class OemBeforeAStalledHost : public platform::testing::MachineRootTest {};

TEST_F(OemBeforeAStalledHost, ReportsItsFailureStatusAndWorksAgainAfter) {
  emulator::install_bridge(root());
  oem::IoTimings timings;
  timings.lock_wait_ms = 2000;
  timings.normal_time_out = 1;
  timings.image_time_out = 1;
  const auto records = oem::CAsicIO::GetDeviceList(timings);
  ASSERT_EQ(records.size(), 1u);
  oem::CAsicIO io;
  io.SetTimings(timings);
  ASSERT_TRUE(io.InitializeDevice(records[0])) << io.GetErrorCode();
  ASSERT_TRUE(io.Transport().DeviceTimeOutSet(io.DeviceHandle(), 1));
  std::uint8_t lamp = 0;
  ASSERT_TRUE(io.Read10Plain(&lamp, 1, kLampState));

  const pid_t host = emulator::testing::host_pid(root().run_dir());
  ASSERT_GT(host, 0);
  emulator::testing::StoppedProcess stopped(host);
  const auto start = std::chrono::steady_clock::now();
  const bool read = io.Read10Plain(&lamp, 1, kLampState);
  const auto took = std::chrono::steady_clock::now() - start;
  stopped.resume();
  EXPECT_FALSE(read);
  // One 1 s device time-out with the bridge's margin: a call that ran into
  // it is not tried again.
  EXPECT_EQ(io.GetErrorCode(), oem::kErrorSystem);
  EXPECT_LT(took, std::chrono::seconds(30));

  // The silent device is not asked again by a plain call.
  EXPECT_FALSE(io.Read10Plain(&lamp, 1, kLampState));
  EXPECT_TRUE(io.Transport().DeviceSilent(io.DeviceHandle()));

  // Once the host goes on, the next lock step's reopening finds it answering.
  ASSERT_TRUE(io.IoLockStart()) << io.GetErrorCode();
  EXPECT_FALSE(io.Transport().DeviceSilent(io.DeviceHandle()));
  EXPECT_TRUE(io.Read10Plain(&lamp, 1, kLampState)) << io.GetErrorCode();
  EXPECT_EQ(lamp, 1);
  io.IoLockEnd();
}

// Devices 2 and 3 attached beside device 1, every call on them but the
// connection hanging until the test lets it time out.
class DevicesThatStall : public mainjob::testing::MainJobRun {
 protected:
  void AttachStalledDevices() {
    Device("add 0xE7A2 0x04DD D9XEMU00002");
    Device("add 0xE7A2 0x04DD D9XEMU00003");
    for (const char* handle : {"2", "3"}) {
      for (const char* kind : {"setdata", "getdata", "status", "info", "memread", "timeout", "available"}) {
        Device(std::string("hang ") + kind + " " + handle + " 1 1000000");
      }
    }
  }
  std::string BlockedCalls(const char* handle) {
    std::istringstream state(Device(std::string("state ") + handle));
    for (std::string line; std::getline(state, line);) {
      if (line.rfind("blocked_calls=", 0) == 0) return line.substr(14);
    }
    return {};
  }
};

// Both stalled devices hold a call of the list at once (asked one after the
// other, the second would be asked only once the first timed out), each
// exactly one, and the answering scanner is the one listed.
TEST_F(DevicesThatStall, TheDeviceListAsksThemSideBySideOnceEach) {
  AttachStalledDevices();
  std::vector<oem::FullDeviceRecord> records;
  {
    std::jthread lister([&records] { records = oem::CAsicIO::GetDeviceList(); });
    Device("wait-blocked 2 600000");
    Device("wait-blocked 3 600000");
    EXPECT_NE(BlockedCalls("2"), "0");
    EXPECT_NE(BlockedCalls("3"), "0");
    Device("expire 2");
    Device("expire 3");
  }
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Handle(), 1);
  EXPECT_EQ(records[0].Serial(), "D9XEMU00001");
  for (const char* handle : {"2", "3"}) {
    EXPECT_EQ(Device(std::string("hung-calls ") + handle + " " + std::to_string(::getpid())), "1\n") << handle;
  }
}

// The front end's listing with devices that stall and stay stalled: it
// ends, lists the answering scanner and says the stalled ones do not
// answer.
TEST_F(DevicesThatStall, TheListingNamesTheAnsweringScannerAndTheSilentOnes) {
  AttachStalledDevices();
  // Through a shell that becomes the listing, so its standard output is read.
  mainjob::testing::FrontEnd listing({"-c", "exec \"$0\" --list", DUNE9X_SCAN_PATH}, {}, "/bin/sh");
  const std::optional<std::uint32_t> code = listing.WaitForExit(std::chrono::seconds(600));
  ASSERT_TRUE(code) << "the listing hangs: " << listing.Text();
  EXPECT_EQ(*code, 0u) << listing.Text();
  const std::string text = listing.Text();
  EXPECT_NE(text.find("handle 1: vendor 0xE7A2 product 0x04DD serial D9XEMU00001"), std::string::npos) << text;
  for (const char* handle : {"2", "3"}) {
    EXPECT_NE(text.find(std::string("handle ") + handle + ": vendor 0xE7A2 product 0x04DD (does not answer)\n"),
              std::string::npos)
        << text;
  }
  EXPECT_NE(text.find("Scanners: 1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("D9XEMU00002"), std::string::npos) << text;
  EXPECT_EQ(text.find("D9XEMU00003"), std::string::npos) << text;
}

}  // namespace
