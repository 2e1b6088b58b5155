// The OEM library in front of a device host that stops answering (SIGSTOP):
// its command ends with the library's own failure status after one device
// time-out, and works again once the host goes on and a reopening finds it
// answering.
#include <gtest/gtest.h>

#include <chrono>

#include "emulator/install/bridge_install.h"
#include "emulator/tests/host_process.h"
#include "oemdriver/command/asic_io.h"
#include "oemdriver/command/error_codes.h"
#include "platform/testing/temp_machine_root.h"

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

}  // namespace
