#include "platform/machine/machine_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

using testing::MachineRootTest;

TEST_F(MachineRootTest, CurrentFollowsEnvironmentAndPreparesFolders) {
  MachineRoot current = MachineRoot::current();
  EXPECT_EQ(current.directory(), root().directory());
  EXPECT_TRUE(std::filesystem::is_directory(current.drive_c()));
  EXPECT_TRUE(std::filesystem::is_directory(current.run_dir()));
  struct stat info {};
  ASSERT_EQ(::stat(current.directory().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & S_IWOTH, 0u) << "machine root must not be world-writable";
}

TEST(MachineRoot, IdIsStableAndDistinguishesRoots) {
  EXPECT_EQ(MachineRoot("/tmp/a/b").id(), MachineRoot("/tmp/a/b/").id());
  EXPECT_EQ(MachineRoot("/tmp/a/./b").id(), MachineRoot("/tmp/a/b").id());
  EXPECT_NE(MachineRoot("/tmp/a/b").id(), MachineRoot("/tmp/a/c").id());
  EXPECT_EQ(MachineRoot("/tmp/a/b").id().size(), 16u);
}

TEST(MachineRoot, RelativeEnvironmentValueIsRefused) {
  ::setenv(MachineRoot::kEnvironmentVariable, "relative/root", 1);
  EXPECT_THROW(MachineRoot::current(), std::runtime_error);
  ::unsetenv(MachineRoot::kEnvironmentVariable);
}

TEST(MachineRoot, UnsetEnvironmentGivesDefaultRoot) {
  ::unsetenv(MachineRoot::kEnvironmentVariable);
  EXPECT_EQ(MachineRoot::current().directory(), MachineRoot(MachineRoot::default_directory()).directory());
}

}  // namespace
}  // namespace platform
