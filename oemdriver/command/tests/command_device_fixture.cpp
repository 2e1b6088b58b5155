// Opening command objects on the emulated scanner.
#include "oemdriver/command/tests/command_device_fixture.h"

#include "emulator/core/nvm_record.h"

namespace oem::testing {

// Supplies short timings, finds a device by its handle and opens a command object on it,
// enumerating the bus anew for each lookup. Failures are recorded without stopping the test: a
// missing handle yields an empty record, and a failed opening still returns the object, so the
// caller's test runs on.
IoTimings CommandDeviceTest::ShortTimings() {
  IoTimings timings;
  timings.lock_wait_ms = 300;
  timings.image_time_out = 2;
  timings.normal_time_out = 1;
  timings.silent_probe_time_out = 1;
  timings.info_poll_limit_ms = 300;
  return timings;
}

FullDeviceRecord CommandDeviceTest::FindDevice(std::int32_t handle) {
  for (const FullDeviceRecord& record : CAsicIO::GetDeviceList(ShortTimings())) {
    if (record.Handle() == handle) return record;
  }
  ADD_FAILURE() << "no device with handle " << handle;
  return {};
}

// The timings are set before InitializeDevice so that the lock wait and time-outs of the opening
// itself are short too.
std::unique_ptr<CAsicIO> CommandDeviceTest::OpenDevice(std::int32_t handle) {
  auto io = std::make_unique<CAsicIO>();
  io->SetTimings(ShortTimings());
  EXPECT_TRUE(io->InitializeDevice(FindDevice(handle))) << "error code " << io->GetErrorCode();
  return io;
}

std::vector<std::uint8_t> DeviceNvm(const std::string& serial) {
  const emulator::NvmRecord record = emulator::default_nvm(serial);
  return {record.begin(), record.end()};
}

}  // namespace oem::testing
