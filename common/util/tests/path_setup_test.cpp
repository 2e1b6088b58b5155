// The one-time PATH extension, guarded by its marker variable.
#include "common/util/path_setup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/base/bitness.h"

namespace common {
namespace {

constexpr const char* kWindowsPath = "DUNE9X_PATH";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "<unset>";
}

TEST(PathSetup, ExtendsPathOnceAndSetsTheMarker) {
  ::unsetenv("Kestrelon2010");
  ::setenv(kWindowsPath, "C:\\Windows\\system32", 1);
  ASSERT_TRUE(AddCommonFilesToPath("Kestrelon2010"));
  EXPECT_EQ(Env(kWindowsPath), "C:\\Program Files\\Common Files\\Kestrelon\\;C:\\Windows\\system32");
  EXPECT_EQ(Env("Kestrelon2010"), "true");
  // Second call: true at once, nothing changes.
  ASSERT_TRUE(AddCommonFilesToPath("Kestrelon2010"));
  EXPECT_EQ(Env(kWindowsPath), "C:\\Program Files\\Common Files\\Kestrelon\\;C:\\Windows\\system32");
}

TEST(PathSetup, ChildProcessesInheritTheMarkerAndDoNotExtendAgain) {
  ::unsetenv("Kestrelon2010");
  ::setenv(kWindowsPath, "C:\\Windows", 1);
  ASSERT_TRUE(AddCommonFilesToPath("Kestrelon2010"));
  const std::string extended = Env(kWindowsPath);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool ok = AddCommonFilesToPath("Kestrelon2010") && Env(kWindowsPath) == extended;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(PathSetup, EmptyPathFailsAndChangesNothing) {
  ::unsetenv("Kestrelon2010_MRVScannerCalibrator");
  ::setenv(kWindowsPath, "", 1);
  EXPECT_FALSE(AddCommonFilesToPath("Kestrelon2010_MRVScannerCalibrator"));
  EXPECT_EQ(Env(kWindowsPath), "");
  EXPECT_EQ(Env("Kestrelon2010_MRVScannerCalibrator"), "<unset>");
}

TEST(PathSetup, UnsetPathStartsFromTheMachineDefault) {
  ::unsetenv("Kestrelon2010");
  ::unsetenv(kWindowsPath);
  ASSERT_TRUE(AddCommonFilesToPath("Kestrelon2010"));
  EXPECT_EQ(Env(kWindowsPath).rfind("C:\\Program Files\\Common Files\\Kestrelon\\;C:\\Windows\\system32", 0), 0u);
}

TEST(PathSetup, X86ProgramsUseThe32BitCommonFiles) {
  platform::set_process_bitness(platform::Bitness::X86);
  ASSERT_TRUE(InitCommonFilesVendorPath());
  EXPECT_EQ(CommonFilesVendorPath(), "C:\\Program Files (x86)\\Common Files\\Kestrelon\\");
}

}  // namespace
}  // namespace common
