// The device-on event's name and test.
#include "lld/util/device_on_event.h"

#include <gtest/gtest.h>

#include "platform/sync/kernel_objects.h"
#include "platform/testing/temp_machine_root.h"

namespace lld {
namespace {

using DeviceOnEvent = platform::testing::MachineRootTest;

TEST_F(DeviceOnEvent, NameAndState) {
  const char* path = "\\\\?\\usb#vid_e7a2&pid_04dd#5&1a2b3c&0&2#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
  // The prefix before "VID_" and the GUID part fall away; each '&' turns into '_', but '#' stays.
  EXPECT_EQ(DeviceOnEventName(path), "Global\\MRV_VID_E7A2_PID_04DD#5_1A2B3C_0_2_ON");
  EXPECT_EQ(DeviceOnEventName("no ids here"), "");
  EXPECT_FALSE(IsDeviceOnEventSet(path));
  // Manual reset matters: an auto-reset event would be cleared by the first successful wait, and
  // the second of the last two checks would fail.
  auto event = platform::Event::create(platform::EventReset::kManual, false, DeviceOnEventName(path));
  ASSERT_TRUE(event.ok());
  EXPECT_FALSE(IsDeviceOnEventSet(path));
  event.object.set();
  EXPECT_TRUE(IsDeviceOnEventSet(path));
  EXPECT_TRUE(IsDeviceOnEventSet(path));  // testing does not reset it
}

}  // namespace
}  // namespace lld
