// The one-time PATH extension, guarded by its marker variable.
#include "common/util/path_setup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The environment, the declared bitness and the vendor path belong to the
// whole program: each case puts back what it changed.
class PathSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) saved_.emplace_back(name, platform::get_environment_variable(name));
    bitness_ = platform::process_bitness();
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) platform::set_environment_variable(name, value);
    platform::set_process_bitness(bitness_);
  }

 private:
  static constexpr const char* kVariables[] = {kWindowsPath, "Kestrelon2010", "Kestrelon2010_MRVScannerCalibrator"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  platform::Bitness bitness_ = platform::Bitness::X64;
};

TEST_F(PathSetup, ExtendsPathOnceAndSetsTheMarker) {
  Set("Kestrelon2010", nullptr);
  Set(kWindowsPath, "C:\\Windows\\system32");
  ASSERT_TRUE(AddCommonFilesToPath("Kestrelon2010"));
  EXPECT_EQ(Env(kWindowsPath), "C:\\Program Files\\Common Files\\Kestrelon\\;C:\\Windows\\system32");
  EXPECT_EQ(Env("Kestrelon2010"), "true");
  // Second call: true at once, nothing changes.
  ASSERT_TRUE(AddCommonFilesToPath("Kestrelon2010"));
  EXPECT_EQ(Env(kWindowsPath), "C:\\Program Files\\Common Files\\Kestrelon\\;C:\\Windows\\system32");
}

TEST_F(PathSetup, ChildProcessesInheritPathAndMarker) {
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

TEST_F(PathSetup, EmptyPathFailsAndChangesNothing) {
  Set("Kestrelon2010_MRVScannerCalibrator", nullptr);
  Set(kWindowsPath, "");
  EXPECT_FALSE(AddCommonFilesToPath("Kestrelon2010_MRVScannerCalibrator"));
  EXPECT_EQ(Env(kWindowsPath), "");
  EXPECT_EQ(Env("Kestrelon2010_MRVScannerCalibrator"), "<unset>");
}

TEST_F(PathSetup, MissingPathFailsAndSetsNoMarker) {
  Set("Kestrelon2010", nullptr);
  Set(kWindowsPath, nullptr);
  EXPECT_FALSE(AddCommonFilesToPath("Kestrelon2010"));
  EXPECT_EQ(Env("Kestrelon2010"), "<unset>");
}

// What a fresh program does, where nothing has filled the vendor path yet;
// empty when it did as it should.
std::string MarkerWithoutVendorPath() {
  Set("Kestrelon2010", "true");
  Set(kWindowsPath, "C:\\Windows");
  if (!CommonFilesVendorPath().empty()) return "the vendor path was filled already";
  if (!PrependToPath("Kestrelon2010")) return "a set marker was not enough";
  if (Env(kWindowsPath) != "C:\\Windows") return "Path changed: " + Env(kWindowsPath);
  Set("Kestrelon2010", nullptr);
  if (PrependToPath("Kestrelon2010")) return "no marker and no vendor path still succeeded";
  if (Env("Kestrelon2010") != "<unset>") return "the marker was set";
  return {};
}

TEST_F(PathSetup, ASetMarkerIsEnoughWithoutAVendorPath) {
  // As in a child that inherited the marker and never looked its folder up:
  // a program of its own (started afresh, not forked from this one).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string failure = MarkerWithoutVendorPath();
        std::fprintf(stderr, "%s\n", failure.empty() ? "ok" : failure.c_str());
        std::_Exit(failure.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(PathSetup, X86ProgramsUseThe32BitCommonFiles) {
  platform::set_process_bitness(platform::Bitness::X86);
  ASSERT_TRUE(InitCommonFilesVendorPath());
  EXPECT_EQ(CommonFilesVendorPath(), "C:\\Program Files (x86)\\Common Files\\Kestrelon\\");
}

}  // namespace
}  // namespace common
