// The HAL's identity from its file name, its switches, and its run mode.
#include "hal/process/instance_identity.h"

#include <gtest/gtest.h>

#include <vector>

#include "hal/process/command_switches.h"
#include "hal/process/run_mode.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/temp_machine_root.h"

namespace hal {
namespace {

// Written out in full instead of built from kImagingClassKey, so that the last check of
// FromTheFileName also notices a change to that constant.
constexpr const char* kKey0003 =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0003";

// The rows cover both outcomes of a missing part: a bad instance digit or too few underscores
// gives no identity at all, while a bad class-key index gives an identity whose key fields are
// empty.
TEST(HalIdentity, FromTheFileName) {
  const struct {
    const char* path;
    int instance;  // -1: no identity (exit code -1)
    const char* hal_name;
    // Empty in a row with an instance of 0 or more means that the identity exists but has no
    // index, device key path or module.
    const char* index;
  } cases[] = {
      {"C:\\Windows\\System32\\DUNE9XHK_0003_0.exe", 0, "DUNE9XHK_0003_0", "0003"},
      {"/root/drive_c/Windows/System32/DUNE9XHK_0012_9", 9, "DUNE9XHK_0012_9", "0012"},
      {"C:\\Windows\\System32\\DUNE9XHK.exe", -1, "", ""},
      {"C:\\Windows\\System32\\DUNE9XHK_0003_A.exe", -1, "", ""},
      {"C:\\Windows\\System32\\DUNE9XHK_0003_.exe", -1, "", ""},
      {"C:\\Windows\\System32\\DUNE9XHK_03_5.exe", 5, "DUNE9XHK_03_5", ""},
      {"C:\\Windows\\System32\\DUNE9XHK_00031_2.exe", 2, "DUNE9XHK_00031_2", "0003"},
      {"C:\\Windows\\System32\\DUNE9XHK_ab12_3.exe", 3, "DUNE9XHK_ab12_3", ""},
      // An underscore in a folder lends nothing: one in the file name is not enough.
      {"C:\\Program Files\\my_dir\\DUNE9XHK_4.exe", -1, "", ""},
      {"/opt/scan_0003_x/DUNE9XHK_4", -1, "", ""},
      {"C:\\Some_Dir\\DUNE9XHK_0007_1.EXE", 1, "DUNE9XHK_0007_1", "0007"},
  };
  // Each row goes through the same checks, and the trace adds its path to a failure, since the
  // line number alone would not tell the rows apart.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<HalIdentity> identity = identity_from_path(c.path);
    if (c.instance < 0) {
      // The names in such a row are placeholders and are not compared.
      EXPECT_FALSE(identity);
      continue;
    }
    // Has to be an ASSERT: the lines after it dereference the optional, which must not happen when
    // it is empty.
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->instance, c.instance);
    EXPECT_EQ(identity->hal_name, c.hal_name);
    EXPECT_EQ(identity->class_key_index, c.index);
    EXPECT_EQ(identity->row.clsid, HalInstanceTable[static_cast<std::size_t>(c.instance)].clsid);
    EXPECT_EQ(identity->row.appid, HalInstanceTable[static_cast<std::size_t>(c.instance)].appid);
    if (*c.index == '\0') {
      EXPECT_EQ(identity->device_key_path, "");
      EXPECT_EQ(identity->module, "");
    } else {
      // The path is the class key, which already ends in a backslash, followed by the four digits;
      // the module is the input path unchanged, with its folder and extension.
      EXPECT_EQ(identity->device_key_path, std::string(kImagingClassKey) + c.index);
      EXPECT_EQ(identity->module, c.path);
    }
  }
  EXPECT_EQ(identity_from_path("C:\\Windows\\System32\\DUNE9XHK_0003_0.exe")->device_key_path, kKey0003);
}

// Two literal ids pin the first and last rows, so a shifted or reordered table fails. Distinct
// AppIDs matter because choose_run_mode looks up LocalService by AppID: two rows with the same one
// would share a run mode.
TEST(HalIdentity, TheTableHasTenDistinctRows) {
  EXPECT_EQ(to_string(HalInstanceTable[0].clsid), "{A4C31911-82B8-4174-AA79-307F7227F1C7}");
  EXPECT_EQ(to_string(HalInstanceTable[9].appid), "{111F9462-8DA6-44EF-ADC0-302A4791C9AB}");
  for (std::size_t i = 0; i < HalInstanceTable.size(); ++i) {
    EXPECT_EQ(HalInstanceTable[i].coclass, "MRVHALDUNE9X_" + std::to_string(i));
    // Starting at i + 1 compares each pair once, 45 pairs for ten rows, and never a row with
    // itself.
    for (std::size_t j = i + 1; j < HalInstanceTable.size(); ++j) {
      EXPECT_NE(HalInstanceTable[i].clsid, HalInstanceTable[j].clsid);
      EXPECT_NE(HalInstanceTable[i].appid, HalInstanceTable[j].appid);
    }
  }
}

// A switch has to match as a whole word, so "/RegServerX" and a lone "-" give kNone. Unknown words
// don't stop the search, and with "/Service" before "/RegServer" the earlier one wins.
TEST(HalSwitches, AfterDashOrSlashInAnyCase) {
  const struct {
    std::vector<std::string> arguments;
    HalSwitch expected;
  } cases[] = {
      {{}, HalSwitch::kNone},
      {{"-Embedding"}, HalSwitch::kNone},
      {{"RegServer"}, HalSwitch::kNone},
      {{"-"}, HalSwitch::kNone},
      {{"/regserver"}, HalSwitch::kRegServer},
      {{"-REGSERVER"}, HalSwitch::kRegServer},
      {{"/UnregServer"}, HalSwitch::kUnregServer},
      {{"-regserverperuser"}, HalSwitch::kRegServerPerUser},
      {{"/UNREGSERVERPERUSER"}, HalSwitch::kUnregServerPerUser},
      {{"/service"}, HalSwitch::kService},
      {{"-Embedding", "/Service"}, HalSwitch::kService},
      {{"/Service", "/RegServer"}, HalSwitch::kService},
      {{"/RegServerX"}, HalSwitch::kNone},
  };
  for (const auto& c : cases) {
    // The empty list has no arguments[0] to show, so it gets a label of its own.
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments[0]);
    EXPECT_EQ(parse_switches(c.arguments), c.expected);
  }
}

using HalRunMode = platform::testing::MachineRootTest;

// The three stages build on one another: no key, a key without LocalService, then the same key
// with it. Their order can't change, since each needs the registry as the stage before left it.
TEST_F(HalRunMode, ServiceWhenTheAppIdNamesOne) {
  using namespace platform;
  const GUID appid = HalInstanceTable[3].appid;
  RegistryKey classes = RegistryKey::predefined(RootKey::ClassesRoot);
  RunModeChoice none = choose_run_mode(appid);
  EXPECT_EQ(none.error, kErrorFileNotFound) << "no AppID key: its error is the exit code";

  RegistryKey app;
  ASSERT_EQ(classes.create("AppID\\" + to_string(appid), kKeyAllAccess, app), kErrorSuccess);
  RunModeChoice local = choose_run_mode(appid);
  EXPECT_EQ(local.error, kErrorSuccess);
  EXPECT_EQ(local.mode, RunMode::kLocalServer);

  // Only the value is added, so the change from kLocalServer to kService comes from LocalService
  // alone. choose_run_mode opens the keys anew on each call and so sees it at once.
  ASSERT_EQ(app.set_string("LocalService", "DUNE9XHK_0003_3"), kErrorSuccess);
  RunModeChoice service = choose_run_mode(appid);
  EXPECT_EQ(service.error, kErrorSuccess);
  EXPECT_EQ(service.mode, RunMode::kService);
}

}  // namespace
}  // namespace hal
