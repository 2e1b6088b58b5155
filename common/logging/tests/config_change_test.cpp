// A level changed in the configuration file while the program runs reaches
// the feature's flag word, and with it the lines, without a restart.
#include <gtest/gtest.h>

#include <chrono>

#include "common/logging/diagnostics.h"
#include "common/logging/log_client.h"
#include "framework/diagnostics/testing/diag_test_setup.h"
#include "platform/testing/temp_machine_root.h"

namespace common {
namespace {

namespace diag = framework::diagnostics;
using namespace std::chrono_literals;

class PollThread {
  DUNE9X_LOGGING_BLOCK("HAL Service Module")
 public:
  void Tick(int n) { KES_LOG_INFO("tick %d", n); }
};

class ConfigChangeTest : public platform::testing::MachineRootTest {
 protected:
  void TearDown() override { StopDiagnostics(); }

  // Writes the level and waits, on the logging thread's reading events, until
  // the flag word shows it.
  void ChangeLevel(std::uint32_t level) {
    config_.SetLevel("DUNE9XHAL", "HAL Service Module", level);
    std::uint64_t reads = DiagnosticsConfigReads();
    diag::testing::SaveConfig(root(), config_);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (block_._getFeatureFlag() != level) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      ASSERT_GT(left.count(), 0) << "the change never arrived";
      WaitForDiagnosticsConfigRead(reads, left);
      reads = DiagnosticsConfigReads();
    }
  }

  diag::DiagConfig config_;
  PollThread block_;
};

TEST_F(ConfigChangeTest, LevelChangesTurnAFeatureOnAndOff) {
  config_ = diag::testing::InstallEmitter(root());
  config_.SetLevel("DUNE9XHAL", "HAL Service Module", 0);
  diag::testing::SaveConfig(root(), config_);
  StartDiagnostics("Kestrelon", "DUNE9XHAL");

  block_.Tick(1);  // off
  ChangeLevel(kLogInfo);
  block_.Tick(2);  // on
  ChangeLevel(kLogError);
  block_.Tick(3);  // off again
  ChangeLevel(7);
  block_.Tick(4);

  const auto lines = diag::testing::ReadLog(root(), "Kestrelon", "DUNE9XHAL");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "tick 2");
  EXPECT_EQ(lines[1].message, "tick 4");
}

TEST_F(ConfigChangeTest, DefaultLevelChangeReachesARegisteredFeatureWithinOneNotice) {
  // The feature is not listed: it lives on the application's default level.
  config_ = diag::testing::InstallEmitter(root());
  config_.SetLevel("DUNE9XHAL", "*", 0);
  diag::testing::SaveConfig(root(), config_);
  StartDiagnostics("Kestrelon", "DUNE9XHAL");
  block_.Tick(1);
  ASSERT_EQ(block_._getFeatureFlag(), 0u);

  config_.SetLevel("DUNE9XHAL", "*", kLogInfo);
  const std::uint64_t reads = DiagnosticsConfigReads();
  diag::testing::SaveConfig(root(), config_);
  // The save is one rename: the reading it causes must already carry the level.
  ASSERT_TRUE(WaitForDiagnosticsConfigRead(reads, 20s)) << "no change notice arrived";
  EXPECT_EQ(block_._getFeatureFlag(), static_cast<std::uint32_t>(kLogInfo));
  block_.Tick(2);

  const auto lines = diag::testing::ReadLog(root(), "Kestrelon", "DUNE9XHAL");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "tick 2");
}

TEST_F(ConfigChangeTest, StopIsPromptWhileChangesKeepArriving) {
  config_ = diag::testing::InstallEmitter(root());
  diag::testing::SaveConfig(root(), config_);
  StartDiagnostics("Kestrelon", "DUNE9XHAL");
  for (std::uint32_t level = 0; level < 20; ++level) {
    config_.SetLevel("DUNE9XHAL", "Other", level);
    diag::testing::SaveConfig(root(), config_);
  }
  StopDiagnostics();
  EXPECT_EQ(GetLogInterfacePtr()->get(), nullptr);
}

}  // namespace
}  // namespace common
