// Use counts: two models sharing a file, a repeated install, releases that
// must not over-count, and the two registry views.
#include "install/tool/use_counts.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/registry/registry_key.h"
#include "platform/testing/temp_machine_root.h"

namespace installer {
namespace {

using UseCounts = platform::testing::MachineRootTest;

// Exercises the use-count functions on a registry and checks each step by its return value and by
// the number left in the store. Keys come from UseCountKeyOfType, except where a test writes or
// reads the registry directly. In this first test two models take the count to 2; releasing the
// first gives 1, releasing it again finds no record and changes nothing, and releasing the second
// gives 0 and reports that the file is to be removed.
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
  // These values are written without a model record, so AddFileUse sees a count but no holder and
  // still counts the model: 3 becomes 4.
  key.set_dword("shared.dll", 3);  // three uses of earlier installations
  key.set_string("odd.dll", "text");
  EXPECT_EQ(AddFileUse(UseCountKeyOfType(2), "shared.dll", "DUNE9X"), UseAdded::Counted);
  EXPECT_EQ(ReadUseCount(UseCountKeyOfType(2), "shared.dll"), 4);
  // The text value can't be read as a number, so the count starts afresh at 1 and replaces it.
  EXPECT_EQ(AddFileUse(UseCountKeyOfType(2), "odd.dll", "DUNE9X"), UseAdded::Counted);
  EXPECT_EQ(ReadUseCount(UseCountKeyOfType(2), "odd.dll"), 1);
  // A model without a count of its own releases nothing.
  EXPECT_FALSE(ReleaseFileUse(UseCountKeyOfType(2), "shared.dll", "DUNE7"));
  EXPECT_EQ(ReadUseCount(UseCountKeyOfType(2), "shared.dll"), 4);
  EXPECT_FALSE(ReleaseFileUse(UseCountKeyOfType(2), "missing.dll", "DUNE9X"));
}

TEST_F(UseCounts, Type1LivesInThe32BitView) {
  EXPECT_EQ(AddFileUse(UseCountKeyOfType(1), "x86.dll", "DUNE9X"), UseAdded::Counted);
  // 99 is the fallback for a value that can't be read: getting 1 here and 99 below shows that the
  // count exists in the 32-bit view only.
  EXPECT_EQ(platform::read_dword_or(platform::RootKey::LocalMachine, kCommonFiles32Key, "x86.dll", 99,
                                    platform::kKeyWow64_32Key),
            1u);
  EXPECT_EQ(platform::read_dword_or(platform::RootKey::LocalMachine, kCommonFiles32Key, "x86.dll", 99,
                                    platform::kKeyWow64_64Key),
            99u);
}

}  // namespace
}  // namespace installer

namespace installer {
namespace {

// Two processes raise the same count under different model names. If two of them read the same
// number before either wrote, one use would be lost and the total would stay below 24.
TEST_F(UseCounts, InstallersOfManyModelsAtOnceLoseNoCount) {
  constexpr int kModelsEach = 12;
  std::vector<pid_t> children;
  for (int process = 0; process < 2; ++process) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool ok = true;
      for (int i = 0; i < kModelsEach; ++i) {
        const std::string model = "M" + std::to_string(process) + "_" + std::to_string(i);
        ok = ok && AddFileUse(UseCountKeyOfType(2), "shared.dll", model) == UseAdded::Counted;
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  // Both children must have ended before the total is read.
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(ReadUseCount(UseCountKeyOfType(2), "shared.dll"), 2 * kModelsEach);
}

}  // namespace
}  // namespace installer
