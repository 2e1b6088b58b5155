// The logging core with the configuration server and emitter stand-ins.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "common/logging/diagnostics.h"
#include "common/logging/feature_table.h"
#include "common/logging/kes_diag_sink.h"
#include "common/logging/log_client.h"
#include "common/logging/log_timestamp.h"
#include "framework/diagnostics/diag_paths.h"
#include "framework/diagnostics/testing/diag_test_setup.h"
#include "platform/testing/temp_machine_root.h"

namespace common {
namespace {

namespace diag = framework::diagnostics;
using namespace std::chrono_literals;

// Tests the process-wide logging core: timestamps, the table of feature flags, and starting,
// running and stopping diagnostics. Install returns a configuration that a test changes and must
// pass to Save before StartDiagnostics, which reads it, publishes a sink in the shared holder and
// sets the flag words. HalScanner then logs through its block, the emitter writes the lines to a
// file, and Lines reads them back. Flag words outlive each test, so the fixture clears them
// beforehand and stops diagnostics afterwards.
class HalScanner {
  DUNE9X_LOGGING_BLOCK("CMRVHALScannerBase Interface")
 public:
  void Work(int n) { KES_LOG_INFO("work %d", n); }
  void Fail() { KES_LOG_ERROR("failed because %s", "cover open"); }
};

struct TimestampCase {
  int year, month, day, hour, minute, second;
  long nanoseconds;
  const char* expected;
};

class TimestampTest : public ::testing::TestWithParam<TimestampCase> {};

TEST_P(TimestampTest, AlwaysCarriesLeadingZeros) {
  const TimestampCase& c = GetParam();
  std::tm local {};
  // std::tm counts years from 1900 and months from 0, so December 2026 is stored as 126 and 11.
  local.tm_year = c.year - 1900;
  local.tm_mon = c.month - 1;
  local.tm_mday = c.day;
  local.tm_hour = c.hour;
  local.tm_min = c.minute;
  local.tm_sec = c.second;
  // -1 lets mktime work out daylight saving; a fixed 0 could move the June cases by an hour in
  // zones that observe it.
  local.tm_isdst = -1;
  const std::timespec time{std::mktime(&local), c.nanoseconds};
  EXPECT_EQ(FormatLogTimestamp(time), c.expected);
}

// Milliseconds are padded and cut, not rounded: 42000000 ns gives 042, 7000000 gives 007, and
// 999999999 gives 999 without carrying into the next second.
INSTANTIATE_TEST_SUITE_P(Cases, TimestampTest,
                         ::testing::Values(TimestampCase{2026, 12, 13, 6, 48, 15, 42000000, "2026-12-13 06:48:15:042"},
                                           TimestampCase{2027, 1, 2, 3, 4, 5, 7000000, "2027-01-02 03:04:05:007"},
                                           TimestampCase{2026, 6, 30, 23, 59, 59, 999999999,
                                                         "2026-06-30 23:59:59:999"},
                                           TimestampCase{2026, 6, 30, 0, 0, 0, 0, "2026-06-30 00:00:00:000"}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(FeatureTable, SameNameSameWordAndNamesInRegistrationOrder) {
  FeatureFlag* a = GetFeatureFlagPtr("B feature");
  FeatureFlag* b = GetFeatureFlagPtr("A feature");
  EXPECT_EQ(GetFeatureFlagPtr("B feature"), a);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->load(), 0u);
  const std::vector<std::string> names = SnapshotFeatureNames();
  ASSERT_GE(names.size(), 2u);
  // Just the tail is compared, because the table is shared by the program and may already hold
  // other names. B before A shows registration order rather than sorting, and the repeated lookup
  // of B added no entry.
  EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()), (std::vector<std::string>{"B feature", "A feature"}));
}

class LogCoreTest : public platform::testing::MachineRootTest {
 protected:
  // The feature table lives as long as the program: every case starts with
  // the levels a fresh program has, whatever an earlier case configured.
  void SetUp() override {
    for (const std::string& name : SnapshotFeatureNames()) GetFeatureFlagPtr(name)->store(0);
  }
  // Also runs after a failed assertion, so no published sink reaches the next test; stopping when
  // nothing was started is allowed.
  void TearDown() override { StopDiagnostics(); }

  diag::DiagConfig Install() { return diag::testing::InstallEmitter(root()); }
  void Save(const diag::DiagConfig& config) { diag::testing::SaveConfig(root(), config); }
  std::vector<diag::testing::LogLine> Lines(const std::string& application = "DUNE9XHAL") {
    return diag::testing::ReadLog(root(), "Kestrelon", application);
  }
};

TEST_F(LogCoreTest, WithoutAServerStartReturnsAndNothingIsPublished) {
  StartDiagnostics("Kestrelon", "DUNE9XHAL");
  EXPECT_EQ(GetLogInterfacePtr()->get(), nullptr);
  HalScanner scanner;
  EXPECT_EQ(scanner._getFeatureFlag(), 0u);
  StopDiagnostics();
  StopDiagnostics();  // twice, and without a start, is harmless
}

TEST_F(LogCoreTest, LinesReachTheEmitterWithApplicationDotFeature) {
  diag::DiagConfig config = Install();
  config.SetLevel("DUNE9XHAL", "CMRVHALScannerBase Interface", 7);
  Save(config);
  StartDiagnostics("Kestrelon", "DUNE9XHAL");
  ASSERT_NE(GetLogInterfacePtr()->get(), nullptr);
  HalScanner scanner;
  scanner.Work(1);
  scanner.Fail();
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].source, "DUNE9XHAL.CMRVHALScannerBase Interface");
  EXPECT_EQ(lines[0].message, "work 1");
  EXPECT_EQ(lines[0].level, 4u);
  EXPECT_EQ(lines[0].process_id, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(lines[0].thread_id, static_cast<std::uint32_t>(::gettid()));
  EXPECT_EQ(lines[0].timestamp.size(), 23u);
  EXPECT_EQ(lines[1].level, 1u);
  EXPECT_EQ(lines[1].message, "failed because cover open");
}

// The message imitates a second log record and holds a real newline, tabs, a literal backslash-n,
// an escape character and bytes that are not UTF-8. It must come back byte for byte from one line,
// so a real newline and a written \n have to stay distinct in the file.
TEST_F(LogCoreTest, ALoggedMessageIsOneLineWhateverItHolds) {
  diag::DiagConfig config = Install();
  config.SetLevel("DUNE9XHAL", "CMRVHALScannerBase Interface", 7);
  Save(config);
  StartDiagnostics("Kestrelon", "DUNE9XHAL");
  HalScanner scanner;
  const std::string forged = "ok\n2026-12-13 06:48:15:042\t1\t1\t1\tDUNE9XHAL.X\tforged \\n \x1B[31m \xFF\xFE";
  scanner._LogFmtError("%s", forged.c_str());
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, forged);
}

TEST_F(LogCoreTest, SecondStartChangesNothing) {
  Save(Install());
  StartDiagnostics("Kestrelon", "DUNE9XHAL");
  CLogInterface* first = GetLogInterfacePtr()->get();
  StartDiagnostics("Kestrelon", "OTHER");
  EXPECT_EQ(GetLogInterfacePtr()->get(), first);
}

TEST_F(LogCoreTest, UnlistedFeaturesTakeTheApplicationDefault) {
  diag::DiagConfig config = Install();
  // "*" sets the level for features of the application that have no entry of their own; at error
  // level Work is dropped and Fail gives the one line.
  config.SetLevel("DUNE9XHAL", "*", kLogError);
  Save(config);
  StartDiagnostics("Kestrelon", "DUNE9XHAL");
  HalScanner scanner;
  EXPECT_EQ(scanner._getFeatureFlag(), static_cast<std::uint32_t>(kLogError));
  scanner.Work(1);
  scanner.Fail();
  ASSERT_EQ(Lines().size(), 1u);
}

TEST_F(LogCoreTest, ConfiguredFeatureGetsItsLevelBeforeAnyClassRegisters) {
  diag::DiagConfig config = Install();
  config.SetLevel("DUNE9XHAL", "X.Data", 5);
  Save(config);
  StartDiagnostics("Kestrelon", "DUNE9XHAL");
  // No class registered X.Data, so the start itself put the 5 there; a class registering that name
  // later gets this same word.
  EXPECT_EQ(GetFeatureFlagPtr("X.Data")->load(), 5u);
}

TEST_F(LogCoreTest, StopEndsTheLinesAndARestartBringsThemBack) {
  diag::DiagConfig config = Install();
  config.SetLevel("DUNE9XHAL", "CMRVHALScannerBase Interface", 7);
  Save(config);
  // One object spans both runs: "work 2" falls between them and is lost, and "work 3" goes out
  // without SetLogObject2 being called.
  HalScanner scanner;
  StartDiagnostics("Kestrelon", "DUNE9XHAL");
  scanner.Work(1);
  StopDiagnostics();
  EXPECT_EQ(GetLogInterfacePtr()->get(), nullptr);
  scanner.Work(2);
  StartDiagnostics("Kestrelon", "DUNE9XHAL");
  scanner.Work(3);  // the class keeps its flag word across the restart
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "work 1");
  EXPECT_EQ(lines[1].message, "work 3");
}

// Which server call fails, and what still works afterwards.
struct FailureCase {
  const char* failing_call;
  bool published;
  bool lines;                 // the emitter got loaded
  std::uint32_t configured;   // level of the configured-only feature
  std::uint32_t registered;   // level a registering class gets
};

// Takes the parameter from WithParamInterface because LogCoreTest already brings the Test base;
// TestWithParam would bring a second one.
class ServerFailureTest : public LogCoreTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ServerFailureTest, FailuresAreSwallowed) {
  const FailureCase& c = GetParam();
  diag::DiagConfig config = Install();
  config.SetLevel("DUNE9XHAL", "CMRVHALScannerBase Interface", 7);
  config.SetLevel("DUNE9XHAL", "Configured Only", 3);
  config.failing_calls.insert(c.failing_call);
  Save(config);
  StartDiagnostics("Kestrelon", "DUNE9XHAL");
  EXPECT_EQ(GetLogInterfacePtr()->get() != nullptr, c.published);
  EXPECT_EQ(GetFeatureFlagPtr("Configured Only")->load(), c.configured);
  HalScanner scanner;
  EXPECT_EQ(scanner._getFeatureFlag(), c.registered);
  // Calls the method directly, past the flag test, so it probes the emitter even when registration
  // gave 0.
  if (GetLogInterfacePtr()->get()) scanner._LogFmtInfo("direct");
  EXPECT_EQ(Lines().size(), c.lines ? 1u : 0u);
}

// When Create fails nothing is published. A failure in SetCompany, GetApplicationFeatures or
// GetEmitterPath leaves a sink with no emitter, yet registration still yields 7. Count and
// GetFeatureLevel cost just the levels preset at start, hence 0 for the configured-only feature,
// while AddFeature spoils registration alone: 3 stays and the class gets 0.
INSTANTIATE_TEST_SUITE_P(Calls, ServerFailureTest,
                         ::testing::Values(FailureCase{"Create", false, false, 0, 0},
                                           FailureCase{"SetCompany", true, false, 0, 7},
                                           FailureCase{"GetApplicationFeatures", true, false, 0, 7},
                                           FailureCase{"GetEmitterPath", true, false, 0, 7},
                                           FailureCase{"Count", true, true, 0, 7},
                                           FailureCase{"GetFeatureLevel", true, true, 0, 7},
                                           FailureCase{"AddFeature", true, true, 3, 0}),
                         [](const auto& info) { return std::string(info.param.failing_call); });

// Mode 0775 lets the group write the emitter file, which is enough for it to be refused; logging
// then stays silent instead of failing.
TEST_F(LogCoreTest, AnEmitterOthersCanWriteIsNotLoaded) {
  diag::DiagConfig config = Install();
  config.SetLevel("DUNE9XHAL", "CMRVHALScannerBase Interface", 7);
  Save(config);
  ::chmod((root().directory() / config.emitter).c_str(), 0775);
  StartDiagnostics("Kestrelon", "DUNE9XHAL");
  HalScanner scanner;
  scanner.Work(1);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(LogCoreTest, AnEmitterOutsideTheRootIsNotLoaded) {
  diag::DiagConfig config = Install();
  config.emitter = diag::testing::BuiltEmitterFile().string();
  config.SetLevel("DUNE9XHAL", "CMRVHALScannerBase Interface", 7);
  Save(config);
  StartDiagnostics("Kestrelon", "DUNE9XHAL");
  HalScanner scanner;
  scanner.Work(1);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(LogCoreTest, InertSinkRegistersZeroAndDropsLines) {
  // The machine has a server and an emitter: a live sink's line is written,
  // the inert sink's line beside it is not.
  diag::DiagConfig config = Install();
  config.SetLevel("APP", "Inert Feature", 7);
  Save(config);
  _KesDiagSink live("Kestrelon", "APP");
  // Stops the test if the setup has no working server, since the inert sink's silence would then
  // prove nothing.
  ASSERT_TRUE(live.HasServer());
  _KesDiagSink sink("Kestrelon", "APP", nullptr);
  EXPECT_FALSE(sink.HasServer());
  // Set to 7 first so that the 0 read below comes from RegisterFeature and not from a fresh word.
  GetFeatureFlagPtr("Inert Feature")->store(7);
  FeatureFlag* flag = sink.RegisterFeature("Inert Feature");
  EXPECT_EQ(flag, GetFeatureFlagPtr("Inert Feature"));
  EXPECT_EQ(flag->load(), 0u);
  // The flag word is 0 by now and the live line still arrives: Log leaves the flag test to its
  // callers.
  live.Log(kLogInfo, 1, 2, "t", "Inert Feature", "live line");
  sink.Log(kLogInfo, 1, 2, "t", "Inert Feature", "inert line");
  sink.Log(kLogInfo, 1, 2, "t", "Inert Feature", nullptr);
  EXPECT_EQ(sink.OnConfigChanged(), 0);
  const auto lines = Lines("APP");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "live line");
}

}  // namespace
}  // namespace common
