// Use counts: two models sharing a file, a repeated install, releases that
// must not over-count, and the two registry views.
#include "install/tool/use_counts.h"

#include <gtest/gtest.h>

#include "platform/registry/registry_key.h"
#include "platform/testing/temp_machine_root.h"

namespace installer {
namespace {

using UseCounts = platform::testing::MachineRootTest;

TEST_F(UseCounts, TwoModelsLifecycle) {
  const UseCountKey key = UseCountKeyOfType(2);
  EXPECT_EQ(AddFileUse(key, "shared.dll", "DUNE9X"), UseAdded::Counted);
  EXPECT_EQ(AddFileUse(key, "shared.dll", "DUNE7"), UseAdded::Counted);
  EXPECT_EQ(ReadUseCount(key, "shared.dll"), 2);
  EXPECT_FALSE(ReleaseFileUse(key, "shared.dll", "DUNE9X"));
  EXPECT_EQ(ReadUseCount(key, "shared.dll"), 1);
  // The same model released twice (an uninstall, then a rollback's) takes nothing more.
  EXPECT_FALSE(ReleaseFileUse(key, "shared.dll", "DUNE9X"));
  EXPECT_EQ(ReadUseCount(key, "shared.dll"), 1);
  EXPECT_TRUE(ReleaseFileUse(key, "shared.dll", "DUNE7"));
  EXPECT_EQ(ReadUseCount(key, "shared.dll"), 0);  // the value stays, at 0
}

TEST_F(UseCounts, RepeatedInstallOfOneModelCountsOnce) {
  const UseCountKey key = UseCountKeyOfType(2);
  EXPECT_EQ(AddFileUse(key, "shared.dll", "DUNE9X"), UseAdded::Counted);
  EXPECT_EQ(AddFileUse(key, "shared.dll", "DUNE9X"), UseAdded::AlreadyCounted);
  EXPECT_EQ(ReadUseCount(key, "shared.dll"), 1);
  EXPECT_TRUE(ReleaseFileUse(key, "shared.dll", "DUNE9X"));
}

TEST_F(UseCounts, CountsOfOtherInstallersAreKeptAndExtended) {
  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                .create(kCommonFiles64Key, platform::kKeyAllAccess, key),
            platform::kErrorSuccess);
  key.set_dword("shared.dll", 3);  // three uses of earlier installations
  key.set_string("odd.dll", "text");
  EXPECT_EQ(AddFileUse(UseCountKeyOfType(2), "shared.dll", "DUNE9X"), UseAdded::Counted);
  EXPECT_EQ(ReadUseCount(UseCountKeyOfType(2), "shared.dll"), 4);
  EXPECT_EQ(AddFileUse(UseCountKeyOfType(2), "odd.dll", "DUNE9X"), UseAdded::Counted);
  EXPECT_EQ(ReadUseCount(UseCountKeyOfType(2), "odd.dll"), 1);
  // A model without a count of its own releases nothing.
  EXPECT_FALSE(ReleaseFileUse(UseCountKeyOfType(2), "shared.dll", "DUNE7"));
  EXPECT_EQ(ReadUseCount(UseCountKeyOfType(2), "shared.dll"), 4);
  EXPECT_FALSE(ReleaseFileUse(UseCountKeyOfType(2), "missing.dll", "DUNE9X"));
}

TEST_F(UseCounts, Type1LivesInThe32BitView) {
  EXPECT_EQ(AddFileUse(UseCountKeyOfType(1), "x86.dll", "DUNE9X"), UseAdded::Counted);
  EXPECT_EQ(platform::read_dword_or(platform::RootKey::LocalMachine, kCommonFiles32Key, "x86.dll", 99,
                                    platform::kKeyWow64_32Key),
            1u);
  EXPECT_EQ(platform::read_dword_or(platform::RootKey::LocalMachine, kCommonFiles32Key, "x86.dll", 99,
                                    platform::kKeyWow64_64Key),
            99u);
}

}  // namespace
}  // namespace installer
