// The configuration file and the server's answers, change events and failures.
#include <gtest/gtest.h>
#include <poll.h>

#include "framework/diagnostics/diag_config_file.h"
#include "framework/diagnostics/diag_paths.h"
#include "framework/diagnostics/kes_diag_config.h"
#include "framework/diagnostics/testing/diag_test_setup.h"
#include "platform/testing/temp_machine_root.h"

namespace framework::diagnostics {
namespace {

// Goes through text in memory, without a file, so it covers Serialize and Parse alone.
TEST(DiagConfigFile, FeatureNamesWithSpacesAndDotsRoundTrip) {
  DiagConfig config;
  config.emitter = "diagnostics/emitter/e.so";
  config.failing_calls = {"Count", "Item"};
  config.SetLevel("DUNE9XHAL", "CMRVHALScannerBase Interface", 7);
  config.SetLevel("DUNE9XHAL", "X.Data", 4);
  // Set last here but written first by Serialize; the order must not matter to the values read
  // back.
  config.SetLevel("DUNE9XHAL", "*", 1);
  const DiagConfig back = DiagConfig::Parse(config.Serialize());
  EXPECT_EQ(back.emitter, config.emitter);
  EXPECT_EQ(back.failing_calls, config.failing_calls);
  const DiagAppConfig& app = back.applications.at("DUNE9XHAL");
  EXPECT_EQ(app.default_level, 1u);
  EXPECT_EQ(app.LevelOf("CMRVHALScannerBase Interface"), 7u);
  EXPECT_EQ(app.LevelOf("X.Data"), 4u);
  // Two and not three, since "*" goes to default_level instead of the feature list.
  EXPECT_EQ(app.features.size(), 2u);
}

TEST(DiagConfigFile, BadLevelsAndUnknownSectionsAreIgnored) {
  const DiagConfig config = DiagConfig::Parse(
      "; comment\n[Other]\nEmitter=x\n[Application A]\nF=0x10\nG=-1\nH=abc\nI=99999999999\n  J = 3 \n");
  // The Emitter line stands under [Other], so it must not reach the server settings.
  EXPECT_EQ(config.emitter, "");
  const DiagAppConfig& app = config.applications.at("A");
  EXPECT_EQ(app.LevelOf("F"), 16u);
  // nullopt rather than 0 matters: the feature then falls back to the application's default level.
  EXPECT_EQ(app.LevelOf("G"), std::nullopt);
  EXPECT_EQ(app.LevelOf("H"), std::nullopt);
  EXPECT_EQ(app.LevelOf("I"), std::nullopt);
  EXPECT_EQ(app.LevelOf("J"), 3u);
}

using ConfigServer = platform::testing::MachineRootTest;

// No file has been saved in the root, so Load gives nullopt and the factory returns null.
TEST_F(ConfigServer, NoConfigurationNoServer) { EXPECT_EQ(CreateKesDiagConfig(), nullptr); }

// F exists under both applications with different levels, so a wrong selection shows up as a wrong
// number.
TEST_F(ConfigServer, AnswersPerSelectedApplication) {
  DiagConfig config;
  config.emitter = "e.so";
  config.SetLevel("A", "F", 1);
  config.SetLevel("B", "F", 2);
  config.SetLevel("B", "*", 4);
  // Must come before the server is created, since the factory loads the file once and returns null
  // without it.
  testing::SaveConfig(root(), config);
  auto server = CreateKesDiagConfig();
  ASSERT_NE(server, nullptr);
  std::uint32_t level = 0;
  ASSERT_EQ(server->SetApplication("A"), kDiagOk);
  ASSERT_EQ(server->GetFeatureLevel("F", level), kDiagOk);
  EXPECT_EQ(level, 1u);
  ASSERT_EQ(server->SetApplication("B"), kDiagOk);
  ASSERT_EQ(server->AddFeature("F", level), kDiagOk);
  EXPECT_EQ(level, 2u);
  ASSERT_EQ(server->AddFeature("Unlisted", level), kDiagOk);
  // Not listed under B, so the answer is B's "*" level of 4.
  EXPECT_EQ(level, 4u);
  // Added a second time on purpose; the count of 2 below proves that it was recorded once.
  ASSERT_EQ(server->AddFeature("Unlisted", level), kDiagOk);
  std::string path;
  ASSERT_EQ(server->GetEmitterPath(path), kDiagOk);
  // The relative "e.so" must come back joined to the machine root.
  EXPECT_EQ(path, (root().directory() / "e.so").string());

  std::shared_ptr<IKesDiagAppConfig> features;
  ASSERT_EQ(server->GetApplicationFeatures("B", features), kDiagOk);
  long count = 0;
  ASSERT_EQ(features->Count(count), kDiagOk);
  // The listed feature, then the one added at run time (recorded once).
  EXPECT_EQ(count, 2);
  std::string name;
  EXPECT_EQ(features->Item(1, name), kDiagOk);
  EXPECT_EQ(name, "F");
  EXPECT_EQ(features->Item(2, name), kDiagOk);
  EXPECT_EQ(name, "Unlisted");
  // The indices just outside 1 to 2 must fail, which pins down that the collection is 1-based.
  EXPECT_EQ(features->Item(0, name), kDiagFail);
  EXPECT_EQ(features->Item(3, name), kDiagFail);
  // Added under B only.
  ASSERT_EQ(server->GetApplicationFeatures("A", features), kDiagOk);
  ASSERT_EQ(features->Count(count), kDiagOk);
  // Only the configured F. The unlisted feature was added while B was selected, and A's collection
  // is built without a new SetApplication call.
  EXPECT_EQ(count, 1);
}

TEST_F(ConfigServer, ChangeEventFiresForTheFileOnly) {
  DiagConfig config;
  config.SetLevel("A", "F", 1);
  testing::SaveConfig(root(), config);
  auto server = CreateKesDiagConfig();
  ASSERT_NE(server, nullptr);
  // The first save happened before the watch was set up, so no event is waiting.
  EXPECT_FALSE(server->TakeChange());

  config.SetLevel("A", "F", 6);
  testing::SaveConfig(root(), config);
  pollfd event{server->ChangeEventDescriptor(), POLLIN, 0};
  // The save has already finished, so the events are queued and poll returns at once; ten seconds
  // is only an upper bound that keeps a failing test from hanging.
  ASSERT_EQ(::poll(&event, 1, 10000), 1);
  // This call also loads the new file. Without it the server would go on answering with level 1.
  EXPECT_TRUE(server->TakeChange());
  std::uint32_t level = 0;
  server->SetApplication("A");
  server->GetFeatureLevel("F", level);
  EXPECT_EQ(level, 6u);
}

// Shows that a switch affects the named call alone: GetFeatureLevel fails while AddFeature, which
// looks up the level the same way, succeeds.
TEST_F(ConfigServer, SwitchedOnFailuresFailTheirCall) {
  DiagConfig config;
  config.failing_calls = {"GetFeatureLevel", "Item"};
  config.SetLevel("A", "F", 1);
  testing::SaveConfig(root(), config);
  auto server = CreateKesDiagConfig();
  ASSERT_NE(server, nullptr);
  std::uint32_t level = 9;
  EXPECT_EQ(server->GetFeatureLevel("F", level), kDiagFail);
  EXPECT_EQ(server->AddFeature("F", level), kDiagOk);
  std::shared_ptr<IKesDiagAppConfig> features;
  // Fetching the collection succeeds although "Item" is switched to fail; the failure appears only
  // when Item is called on it.
  ASSERT_EQ(server->GetApplicationFeatures("A", features), kDiagOk);
  std::string name;
  EXPECT_EQ(features->Item(1, name), kDiagFail);

  // Replaces the whole set, so this file holds only the "Create" switch. It is readable and valid,
  // and the null below comes from the switch alone.
  config.failing_calls = {"Create"};
  testing::SaveConfig(root(), config);
  EXPECT_EQ(CreateKesDiagConfig(), nullptr);
}

}  // namespace
}  // namespace framework::diagnostics
