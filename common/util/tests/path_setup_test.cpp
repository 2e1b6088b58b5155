// The one-time PATH extension, guarded by its marker variable.
#include "common/util/path_setup.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/base/bitness.h"
#include "platform/process/environment.h"
#include "platform/process/process.h"

namespace common {
namespace {

constexpr const char* kWindowsPath = "Path";

std::string Env(const char* name) { return platform::get_environment_variable(name).value_or("<unset>"); }

void Set(const char* name, const char* value) {
  platform::set_environment_variable(name, value ? std::optional<std::string_view>(value) : std::nullopt);
}

TEST(PathSetup, ExtendsPathOnceAndSetsTheMarker) {
  Set("Kestrelon2010", nullptr);
  Set(kWindowsPath, "C:\\Windows\\system32");
  ASSERT_TRUE(AddCommonFilesToPath("Kestrelon2010"));
  EXPECT_EQ(Env(kWindowsPath), "C:\\Program Files\\Common Files\\Kestrelon\\;C:\\Windows\\system32");
  EXPECT_EQ(Env("Kestrelon2010"), "true");
  // Second call: true at once, nothing changes.
  ASSERT_TRUE(AddCommonFilesToPath("Kestrelon2010"));
  EXPECT_EQ(Env(kWindowsPath), "C:\\Program Files\\Common Files\\Kestrelon\\;C:\\Windows\\system32");
}

TEST(PathSetup, ChildProcessesInheritPathAndMarker) {
  Set("Kestrelon2010", nullptr);
  Set(kWindowsPath, "C:\\Windows");
  ASSERT_TRUE(AddCommonFilesToPath("Kestrelon2010"));
  // The child checks what it was given; its exit code tells.
  platform::SpawnOptions options;
  options.program = "/bin/sh";
  options.arguments = {"sh", "-c",
                       "test \"$Kestrelon2010\" = true && "
                       "test \"$DUNE9X_PATH\" = 'C:\\Program Files\\Common Files\\Kestrelon\\;C:\\Windows'"};
  platform::SpawnResult spawned = platform::Process::spawn(options);
  ASSERT_TRUE(spawned.process) << spawned.detail;
  ASSERT_EQ(spawned.process->wait(platform::kInfinite), platform::WaitResult::Signaled);
  EXPECT_EQ(spawned.process->exit_code(), 0u);
}

TEST(PathSetup, EmptyPathFailsAndChangesNothing) {
  Set("Kestrelon2010_MRVScannerCalibrator", nullptr);
  Set(kWindowsPath, "");
  EXPECT_FALSE(AddCommonFilesToPath("Kestrelon2010_MRVScannerCalibrator"));
  EXPECT_EQ(Env(kWindowsPath), "");
  EXPECT_EQ(Env("Kestrelon2010_MRVScannerCalibrator"), "<unset>");
}

TEST(PathSetup, MissingPathFailsAndSetsNoMarker) {
  Set("Kestrelon2010", nullptr);
  Set(kWindowsPath, nullptr);
  EXPECT_FALSE(AddCommonFilesToPath("Kestrelon2010"));
  EXPECT_EQ(Env("Kestrelon2010"), "<unset>");
}

TEST(PathSetup, ASetMarkerIsEnoughWithoutAVendorPath) {
  // As in a child that inherited the marker and never looked its folder up.
  Set("Kestrelon2010", "true");
  Set(kWindowsPath, "C:\\Windows");
  ASSERT_EQ(CommonFilesVendorPath(), "");
  EXPECT_TRUE(PrependToPath("Kestrelon2010"));
  EXPECT_EQ(Env(kWindowsPath), "C:\\Windows");
  Set("Kestrelon2010", nullptr);
  EXPECT_FALSE(PrependToPath("Kestrelon2010"));
  EXPECT_EQ(Env("Kestrelon2010"), "<unset>");
}

TEST(PathSetup, X86ProgramsUseThe32BitCommonFiles) {
  platform::set_process_bitness(platform::Bitness::X86);
  ASSERT_TRUE(InitCommonFilesVendorPath());
  EXPECT_EQ(CommonFilesVendorPath(), "C:\\Program Files (x86)\\Common Files\\Kestrelon\\");
}

}  // namespace
}  // namespace common
