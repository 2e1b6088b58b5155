// The readable names of states and start types, in and out of range.
#include <gtest/gtest.h>

#include "install/sysutil/service_names.h"

namespace sysutil {
namespace {

TEST(ServiceNames, StatesAndStartTypes) {
  EXPECT_EQ(ServiceStateName(1), "SERVICE_STOPPED 00000001");
  EXPECT_EQ(ServiceStateName(3), "SERVICE_STOP_PENDING 00000003");
  EXPECT_EQ(ServiceStateName(7), "SERVICE_PAUSED 00000007");
  EXPECT_EQ(ServiceStateName(0), "Undefine 00000000");
  EXPECT_EQ(ServiceStateName(8), "Undefine 00000008");
  EXPECT_EQ(ServiceStateName(0xFFFFFFFF), "Undefine FFFFFFFF");
  EXPECT_EQ(ServiceStartTypeName(0), "SERVICE_BOOT_START 00000000");
  EXPECT_EQ(ServiceStartTypeName(2), "SERVICE_AUTO_START 00000002");
  EXPECT_EQ(ServiceStartTypeName(4), "SERVICE_DISABLED 00000004");
  EXPECT_EQ(ServiceStartTypeName(5), "Undefine 00000005");
}

}  // namespace
}  // namespace sysutil
