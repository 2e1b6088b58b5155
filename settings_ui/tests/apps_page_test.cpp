// The application page: PaperIn per scanner in DeviceSettings.set, and the
// settings-changed event of the scanner's HAL process.
#include <gtest/gtest.h>

#include <QCheckBox>

#include <filesystem>

#include "hal/settings_file/device_settings_file.h"
#include "platform/files/ini_file.h"
#include "platform/files/path_mapping.h"
#include "platform/process/process.h"
#include "platform/sync/kernel_objects.h"
#include "settings_ui/module/kh_scanner_qt_module.h"
#include "settings_ui/tests/qt_page_test.h"

namespace settings_ui {
namespace {

// Opens the application page on device keys under the test's own root. m_Changes is the user
// pointer given to each module, and Changed adds up what they report.
class AppsPage : public testing::QtPageTest {
 protected:
  static void Changed(void* user, int changed) { *static_cast<int*>(user) += changed; }

  // The guid has to be set before InitControls, which fills the box from the section of the
  // scanner that the guid names.
  std::unique_ptr<KHScannerQTModule> Open(const std::string& clsid) {
    auto module = std::make_unique<KHScannerQTModule>(nullptr, nullptr, &m_Changes, kAppsPage, &Changed);
    QString id = QString::fromStdString(clsid);
    module->setGuid(id);
    module->InitControls();
    return module;
  }
  static QCheckBox* Swiftstart(KHScannerQTModule& module) {
    return module.findChild<QCheckBox*>(QStringLiteral("m_chkSwiftstrt"));
  }
  // The writer's path (it makes the folders on the way).
  std::string SettingsPath() const { return hal::CDeviceSettingsFile("x").Path(); }
  // Makes a new IniFile for each look, so no check rests on an object created before the page
  // wrote.
  platform::IniFile Settings() const { return platform::IniFile(SettingsPath(), root()); }

  int m_Changes = 0;
};

TEST_F(AppsPage, TwoScannersKeepTwoSections) {
  AddDeviceKey("0000", "{A0000000-0000-0000-0000-000000000001}", "Kestrelon Duneskipper 9X", "DUNE9X");
  AddDeviceKey("0001", "{A0000000-0000-0000-0000-000000000002}", "Kestrelon Duneskipper 9X #2", "DUNE9X");
  auto first = Open("{A0000000-0000-0000-0000-000000000001}");
  auto second = Open("{A0000000-0000-0000-0000-000000000002}");
  EXPECT_TRUE(Swiftstart(*first)->isChecked());
  Swiftstart(*second)->setChecked(false);
  EXPECT_EQ(second->ApplyChanges(), 1);
  // Applied after the second page on purpose: this one still holds "1" and would undo the "0" if
  // both scanners shared a section.
  EXPECT_EQ(first->ApplyChanges(), 1);
  EXPECT_EQ(Settings().get_string("Kestrelon Duneskipper 9X", "PaperIn", ""), "1");
  EXPECT_EQ(Settings().get_string("Kestrelon Duneskipper 9X #2", "PaperIn", ""), "0");
}

// No apply happens here: filling the page is itself what may rewrite the file. A missing key and
// "NONE" count as checked and are stored as "1"; "x7" shows as unchecked but stays in the file as
// it was.
TEST_F(AppsPage, StoredValues) {
  struct Case {
    const char* stored;  // nullptr: no key
    bool checked;
    const char* after;   // what the file holds once the page is filled
  } cases[] = {{nullptr, true, "1"}, {"0", false, "0"}, {"NONE", true, "1"}, {"1", true, "1"}, {"x7", false, "x7"}};
  AddDeviceKey("0000", "{A0000000-0000-0000-0000-000000000001}", "Kestrelon Duneskipper 9X", "DUNE9X");
  for (const Case& c : cases) {
    platform::IniFile file = Settings();
    if (c.stored != nullptr) {
      ASSERT_EQ(file.write_string("Kestrelon Duneskipper 9X", "PaperIn", c.stored), platform::kErrorSuccess);
    } else {
      // The cases share one file, so a value left by another case has to go for the key to be
      // really missing.
      file.delete_key("Kestrelon Duneskipper 9X", "PaperIn");
    }
    auto module = Open("{A0000000-0000-0000-0000-000000000001}");
    EXPECT_EQ(Swiftstart(*module)->isChecked(), c.checked) << (c.stored ? c.stored : "(none)");
    EXPECT_EQ(Settings().get_string("Kestrelon Duneskipper 9X", "PaperIn", ""), c.after);
  }
}

TEST_F(AppsPage, ApplySignalsTheEventAnotherProcessCreated) {
  AddDeviceKey("0000", "{A0000000-0000-0000-0000-000000000001}", "Kestrelon Duneskipper 9X", "DUNE9X");
  auto module = Open("{A0000000-0000-0000-0000-000000000001}");
  // Without a HAL running the apply still writes.
  Swiftstart(*module)->setChecked(false);
  EXPECT_EQ(module->ApplyChanges(), 1);
  EXPECT_EQ(Settings().get_string("Kestrelon Duneskipper 9X", "PaperIn", ""), "0");

  // Created before the waiter starts, so it exists when the waiter looks for it. Manual reset
  // keeps it signalled even if the waiter is ready before the test begins to wait.
  platform::Created<platform::Event> ready =
      platform::Event::create(platform::EventReset::kManual, false, "Global\\EventWaiterReady");
  ASSERT_TRUE(ready.ok());
  platform::SpawnOptions options;
  options.program = EVENT_WAITER;
  options.arguments = {EVENT_WAITER, "Kestrelon Duneskipper 9X"};
  platform::SpawnResult waiter = platform::Process::spawn(options);
  ASSERT_TRUE(waiter.process) << waiter.detail;
  // Applying earlier could signal before the waiter listens, and the wait for its exit would then
  // time out.
  ASSERT_EQ(ready.object.wait(30000), platform::kWaitObject0);
  Swiftstart(*module)->setChecked(true);
  EXPECT_EQ(module->ApplyChanges(), 1);
  ASSERT_EQ(waiter.process->wait(30000), platform::WaitResult::Signaled);
  EXPECT_EQ(waiter.process->exit_code(), 0u);
  EXPECT_EQ(Settings().get_string("Kestrelon Duneskipper 9X", "PaperIn", ""), "1");
}

// The name becomes the section header: "]" would close it early, and a line feed or carriage
// return would split it. The apply still reports 1; the proof is that no file appears.
TEST_F(AppsPage, NamesThatWouldBreakTheFileWriteNothing) {
  const char* names[] = {"Evil] [Other", "Two\nLines", "Carriage\rReturn"};
  int n = 0;
  for (const char* name : names) {
    // n numbers both the class id and the device key, so each name belongs to a device of its own
    // and Open finds the right one.
    const std::string clsid = "{B0000000-0000-0000-0000-00000000000" + std::to_string(n) + "}";
    AddDeviceKey("000" + std::to_string(n), clsid, name, "DUNE9X");
    auto module = Open(clsid);
    Swiftstart(*module)->setChecked(false);
    EXPECT_EQ(module->ApplyChanges(), 1);
    ++n;
  }
  const platform::MappedPath file = platform::map_windows_path(SettingsPath(), root());
  ASSERT_TRUE(file);
  EXPECT_FALSE(std::filesystem::exists(file.host()));
  // The fallback path is checked as well, since a write turned away from the first place could
  // have landed there.
  EXPECT_FALSE(std::filesystem::exists(platform::map_windows_path(hal::kDeviceSettingsFallbackPath, root()).host()));
}

}  // namespace
}  // namespace settings_ui
