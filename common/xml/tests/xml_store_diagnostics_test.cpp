// The store's lines in the application's log, through the process's logging
// core and the installed emitter, as the configuration asks for them.
#include "common/logging/diagnostics.h"
#include "common/logging/log_levels.h"
#include "common/xml/msxml6_store_stl.h"
#include "framework/diagnostics/testing/diag_test_setup.h"
#include "platform/testing/temp_machine_root.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

namespace common {
namespace {

namespace diag = framework::diagnostics;

struct LevelCase {
  const char* name;
  std::map<std::string, std::uint32_t> levels;  // configured for "DUNE9XHAL"
  bool logged;
};

// GoogleTest finds this overload by the argument's namespace and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class XmlStoreDiagnosticsTest : public platform::testing::MachineRootTest,
                                public ::testing::WithParamInterface<LevelCase> {
 protected:
  // StartDiagnostics sets up state for the whole process, so it is taken down after each case and
  // the next one starts with its own configuration.
  void TearDown() override { StopDiagnostics(); }
};

TEST_P(XmlStoreDiagnosticsTest, ParseErrorReachesTheApplicationLogWhenItsFeatureWantsErrors) {
  diag::DiagConfig config = diag::testing::InstallEmitter(root());
  // The levels are set and saved before diagnostics start and before the store exists, so they are
  // in place when the parse error occurs.
  for (const auto& [feature, level] : GetParam().levels) config.SetLevel("DUNE9XHAL", feature, level);
  diag::testing::SaveConfig(root(), config);
  StartDiagnostics("Kestrelon", "DUNE9XHAL");

  MSXML6StoreSTL store;  // finds the process's logging core by itself
  EXPECT_FALSE(store.LoadXML("<Settings><Open></Settings>"));

  const auto lines = diag::testing::ReadLog(root(), "Kestrelon", "DUNE9XHAL");
  if (!GetParam().logged) {
    EXPECT_TRUE(lines.empty());
    return;
  }
  ASSERT_EQ(lines.size(), 1u);
  // The source is the application name and the feature name joined by a dot.
  EXPECT_EQ(lines[0].source, "DUNE9XHAL.MSXML6StoreSTL");
  EXPECT_EQ(lines[0].level, static_cast<std::uint32_t>(kLogError));
  EXPECT_EQ(lines[0].message.rfind("Parse error in line 1: ", 0), 0u) << lines[0].message;
}

// Levels act as a set of flags, not as a threshold: asking for warnings alone does not bring
// errors along, while 7 includes them. The case names become part of the test names, so they must
// be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Levels, XmlStoreDiagnosticsTest,
    ::testing::Values(LevelCase{"ErrorsWanted", {{"MSXML6StoreSTL", kLogError}}, true},
                      LevelCase{"AllLevelsWanted", {{"MSXML6StoreSTL", 7}}, true},
                      LevelCase{"Disabled", {{"MSXML6StoreSTL", 0}}, false},
                      LevelCase{"OnlyWarningsWanted", {{"MSXML6StoreSTL", kLogWarning}}, false},
                      // The bases' features are not the ones in force.
                      LevelCase{"OnlyBaseFeatures",
                                {{"MSXML6StoreSTL", 0}, {"MSXML6StoreBase", 7}, {"MSXML6Root", 7}},
                                false}),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace common
