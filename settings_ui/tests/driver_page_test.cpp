// The driver page: presets, HWProps.ini read and written in order, the
// administrator rules and the WIA 1.0 questions.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "hal/interface/mrvhal_codes.h"
#include "platform/files/ini_file.h"
#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"
#include "platform/machine/machine_db.h"
#include "platform/process/system_info.h"
#include "platform/registry/registry_key.h"
#include "settings_ui/driver_page/hwprops.h"
#include "settings_ui/module/admin_rights.h"
#include "settings_ui/module/device_key.h"
#include "settings_ui/module/kh_scanner_qt_module.h"
#include "settings_ui/testing/fake_mrvhal.h"
#include "settings_ui/tests/qt_page_test.h"

namespace settings_ui {
namespace {

using testing::FakeHalRegistration;
using testing::FakeHalScript;

constexpr const char* kClsid = "{11112222-3333-4444-5555-666677778888}";
// Carries one document source holding an image source and a stream. Files with this body are the
// ones the tests expect in the profile list, while a bare <Scanner/> is left out.
constexpr const char* kPreset =
    "<Scanner><DocumentSources><List><Item Name=\"DocumentSource\"><ImageSources><List><Item Name=\"ImageSource\">"
    "<Streams><List><Item Name=\"Stream\"/></List></Streams></Item></List></ImageSources></Item></List>"
    "</DocumentSources></Scanner>";
// A capability answer rather than a preset: the document source has a sensor of Type "Media",
// which is what makes the auto transfer box visible and enabled.
constexpr const char* kWithSensor =
    "<Scanner><DocumentSources><List><Item Name=\"DocumentSource\"><Sensors><List>"
    "<Item Name=\"Sensor\" Type=\"Media\"/></List></Sensors></Item></List></DocumentSources></Scanner>";

// Binary mode keeps newlines as written. The temporary stream is closed at the end of the
// statement, so the content is on disk before a page scans the folder.
void Write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Each test prepares the fake registry, rights, presets and stored keys first and then calls Open,
// because the page picks these up while it is being built and filled. Tests that store or read
// keys call MakeModelFolder before Store or Stored, since both build their path from
// m_ModelFolder.
class DriverPage : public testing::QtPageTest {
 protected:
  void SetUp() override {
    QtPageTest::SetUp();
    AddDeviceKey("0000", kClsid, "Kestrelon Duneskipper 9X", "DUNE9X");
    SetUserRights(platform::current_user_name(), UserRights::kAdmin);
    m_Script = std::make_shared<FakeHalScript>();
    // The default answer includes the media sensor, so the auto transfer box is usable unless a
    // test replaces this answer.
    m_Script->Answer(hal::MRVHAL_CC_GET_SUPPORTED, {platform::S_OK, kWithSensor, {}});
    m_Registration = std::make_unique<FakeHalRegistration>(m_Script);
    // The last folder has to match the model name given to AddDeviceKey above, otherwise the page
    // would not find the presets.
    m_Presets = root().directory() / "xdg-data" / "Kestrelon" / "TWAIN" / "DUNE9X";
  }
  // Goes in reverse order of creation: the page is destroyed before the registration its HAL
  // object came from, and the base fixture cleans up last.
  void TearDown() override {
    m_Module.reset();
    m_Registration.reset();
    QtPageTest::TearDown();
  }

  // Here user is &m_Changes, handed over in Open. The values are summed, so tests look only at
  // whether the total is above zero, not at a number of calls.
  static void Changed(void* user, int changed) { *static_cast<int*>(user) += changed; }

  // Page 1 as the property sheet builds and fills it.
  KHScannerQTModule& Open(bool fill = true) {
    // Assigning to m_Module destroys the page of an earlier call, so a test can call Open once per
    // case in a loop.
    m_Module = std::make_unique<KHScannerQTModule>(nullptr, nullptr, &m_Changes, kDriverPage, &Changed);
    QString clsid = QString::fromLatin1(kClsid);
    m_Module->setGuid(clsid);
    platform::ComPtr<hal::IMRVHAL> hal = m_Registration->Create();
    m_Module->setModule_Instance(hal.get());
    // With fill false the page has its GUID and HAL but InitControls has not run, which lets a
    // test look at the state set before filling.
    if (fill) {
      // Any message box raised while filling is answered and recorded here, so that it cannot
      // block the test.
      m_Questions = testing::AnswerModals([&] { m_Module->InitControls(); });
    }
    return *m_Module;
  }

  std::string IniPath() const { return m_Module->ModelFolder() + kHWPropsFileName; }
  // Asks a throwaway page for the folder, because the path is needed before the page under test
  // exists. Only the GUID is set, which is enough for ModelFolder. The result is a Windows path,
  // created below root().
  void MakeModelFolder() {
    QString clsid = QString::fromLatin1(kClsid);
    KHScannerQTModule module(nullptr, nullptr, nullptr, kDriverPage, nullptr);
    module.setGuid(clsid);
    ASSERT_EQ(platform::create_windows_directories(module.ModelFolder(), root()), platform::kErrorSuccess);
    m_ModelFolder = module.ModelFolder();
  }
  void Store(const std::string& key, const std::string& value) {
    ASSERT_EQ(platform::IniFile(m_ModelFolder + kHWPropsFileName, root()).write_string(kTwainSection, key, value),
              platform::kErrorSuccess);
  }
  // Returns pairs in file order instead of a map, so a comparison also catches keys written in the
  // wrong order. A key without a readable value would show up as "?".
  std::vector<std::pair<std::string, std::string>> Stored() const {
    platform::IniFile file(m_ModelFolder + kHWPropsFileName, root());
    std::vector<std::pair<std::string, std::string>> values;
    for (const std::string& key : file.key_names(kTwainSection)) {
      values.emplace_back(key, file.get_string(kTwainSection, key, "?"));
    }
    return values;
  }
  QCheckBox* Box(const char* name) { return m_Module->findChild<QCheckBox*>(QLatin1String(name)); }
  QComboBox* Profiles() { return m_Module->findChild<QComboBox*>(QStringLiteral("m_cbxDriversProfile")); }
  QStringList ProfileItems() {
    QStringList items;
    for (int i = 0; i < Profiles()->count(); ++i) items << Profiles()->itemText(i);
    return items;
  }

  std::shared_ptr<FakeHalScript> m_Script;
  std::unique_ptr<FakeHalRegistration> m_Registration;
  std::unique_ptr<KHScannerQTModule> m_Module;
  std::filesystem::path m_Presets;
  std::string m_ModelFolder;
  // Message boxes seen during the last Open that filled the page; later ones are returned by the
  // AnswerModals call in the test itself.
  std::vector<testing::ModalSeen> m_Questions;
  // Filling the page adds to this as well, so a test that wants only the effect of a click sets it
  // to 0 after Open.
  int m_Changes = 0;
};

TEST_F(DriverPage, PresetsAreListedFromTheDataFolder) {
  // Does not appear under its file name. The list has the entry "Last used settings" instead,
  // which is present even when no such file exists.
  Write(m_Presets / "LastUsed.xml", kPreset);
  Write(m_Presets / "Office.xml", kPreset);
  // Only the final extension is removed, so this is listed as "Archive.v2".
  Write(m_Presets / "Archive.v2.xml", kPreset);
  Write(m_Presets / "notes.txt", "not xml at all");
  Write(m_Presets / "Empty.xml", "<Scanner/>");
  // The closing bracket here and the line break in the next name keep otherwise valid presets out
  // of the list. Such names cannot be stored in the ini file either.
  Write(m_Presets / "Evil]name.xml", kPreset);
  Write(m_Presets / "Line\nbreak.xml", kPreset);
  // "<Scanner>" is 9 characters long, so insert(9) puts the entity reference just inside the root
  // element. The rest is a valid preset, so the entity declaration and its use are what keep it
  // out.
  Write(m_Presets / "Entity.xml",
        std::string("<?xml version=\"1.0\"?><!DOCTYPE Scanner [<!ENTITY leak SYSTEM \"file:///etc/passwd\">]>") +
            std::string(kPreset).insert(9, "&leak;"));
  // The target is a listed preset, so the missing "Linked" entry shows that the link itself is
  // skipped.
  std::filesystem::create_symlink(m_Presets / "Office.xml", m_Presets / "Linked.xml");
  Open();
  // The two fixed entries come first. The presets follow by name, not in the order written:
  // Archive.v2 was created after Office.
  EXPECT_EQ(ProfileItems(), (QStringList{QStringLiteral("Default settings"), QStringLiteral("Last used settings"),
                                         QStringLiteral("Archive.v2"), QStringLiteral("Office")}));
}

// A preset with a very long name: the box shows it shortened (the page, and
// the sheet around it, stay narrow), its tool tip shows it whole, and Apply
// stores the whole name.
TEST_F(DriverPage, ALongPresetNameIsShortenedAndKeptWhole) {
  // With ".xml" the file name has 224 characters, which still fits the usual limit of 255 bytes.
  const std::string name(220, 'W');
  MakeModelFolder();
  Write(m_Presets / (name + ".xml"), kPreset);
  Store(kDriversProfileKey, name);
  Open();
  // Two fixed entries plus this preset, so the preset is at index 2.
  ASSERT_EQ(Profiles()->count(), 3);
  EXPECT_LT(Profiles()->itemText(2).size(), 220);
  // U+2026 is the ellipsis that marks the shortened text.
  EXPECT_TRUE(Profiles()->itemText(2).contains(QChar(0x2026)));
  EXPECT_EQ(Profiles()->itemData(2, Qt::ToolTipRole).toString().toStdString(), name);
  // The box itself carries the tool tip of the selected entry; the preset is selected because its
  // name was stored before Open.
  EXPECT_EQ(Profiles()->toolTip().toStdString(), name);
  EXPECT_LT(m_Module->sizeHint().width(), 1000);
  EXPECT_EQ(m_Module->ApplyChanges(), 1);
  EXPECT_EQ(platform::IniFile(m_ModelFolder + kHWPropsFileName, root()).get_string(kTwainSection, kDriversProfileKey, "?"),
            name);
}

TEST_F(DriverPage, ProfileSelection) {
  struct Case {
    const char* stored;  // nullptr: no key
    const char* selected;
  } cases[] = {
      {nullptr, "Last used settings"}, {"", "Last used settings"},  {"_", "Default settings"},
      {"Office", "Office"},            {"Missing", "Last used settings"}, {"@Last@used@", "Last used settings"},
  };
  MakeModelFolder();
  Write(m_Presets / "Office.xml", kPreset);
  for (const Case& c : cases) {
    // Starting without the file makes the nullptr case a truly missing key, not one left by the
    // case before. The Windows path has to be mapped to the host path for std::filesystem.
    std::filesystem::remove(platform::map_windows_path(m_ModelFolder + kHWPropsFileName, root()).host());
    if (c.stored != nullptr) Store(kDriversProfileKey, c.stored);
    Open();
    EXPECT_EQ(Profiles()->currentText().toStdString(), c.selected) << (c.stored ? c.stored : "(none)");
  }
}

TEST_F(DriverPage, ApplyWritesEveryKeyInOrder) {
  struct Case {
    std::vector<const char*> checked;
    const char* profile;
    std::vector<std::string> values;  // in the order of kTwainOptions, then DriversProfile
  } cases[] = {
      {{}, "Default settings", {"0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "_"}},
      {{"m_chkDriversDefaultWIAUI", "m_chkDriversTWAINTopmost", "m_chkDriversLock"},
       "Last used settings",
       {"0", "1", "0", "0", "0", "0", "0", "0", "0", "1", "1", "0", "@Last@used@"}},
      {{"m_chkDriversTWAINAutoXfer", "m_chkDriversTWAINUnsupportedErr", "m_chkDriversTWAINRememberCompression"},
       "Office",
       {"0", "0", "1", "0", "0", "0", "0", "1", "0", "0", "0", "1", "Office"}},
  };
  MakeModelFolder();
  Write(m_Presets / "Office.xml", kPreset);
  for (const Case& c : cases) {
    std::filesystem::remove(platform::map_windows_path(m_ModelFolder + kHWPropsFileName, root()).host());
    Open();
    // Filling may tick boxes by default, so all are cleared first and only the listed ones count.
    // None of the listed ones is m_chkDriversWIA1, so ticking them needs no answer to a question.
    for (const TwainOption& option : kTwainOptions) Box(option.checkBox)->setChecked(false);
    for (const char* name : c.checked) Box(name)->setChecked(true);
    Profiles()->setCurrentText(QString::fromLatin1(c.profile));
    EXPECT_EQ(m_Module->ApplyChanges(), 1);
    std::vector<std::pair<std::string, std::string>> expected;
    std::size_t i = 0;
    for (const TwainOption& option : kTwainOptions) expected.emplace_back(option.key, c.values[i++]);
    // After the loop i is 12, the index of the profile value behind the twelve options.
    expected.emplace_back(kDriversProfileKey, c.values[i]);
    EXPECT_EQ(Stored(), expected) << c.profile;
  }
}

TEST_F(DriverPage, FillingAsksNothingAndReportsChanges) {
  MakeModelFolder();
  Store("EMULATE_WIA_1_0", "1");
  Store("TWAIN_AutoClose", "1");
  Open();
  EXPECT_TRUE(m_Questions.empty());
  EXPECT_TRUE(Box("m_chkDriversWIA1")->isChecked());
  EXPECT_TRUE(Box("m_chkDriversTWAINAutoClose")->isChecked());
  EXPECT_GT(m_Changes, 0);
}

TEST_F(DriverPage, WiaQuestionNoPutsTheBoxBack) {
  struct Case {
    QMessageBox::StandardButton answer;
    bool checkedAfter;
    bool reported;
  } cases[] = {{QMessageBox::No, false, false}, {QMessageBox::Yes, true, true}};
  MakeModelFolder();
  for (const Case& c : cases) {
    Open();
    // Drops what filling reported, so only the click is measured.
    m_Changes = 0;
    // The click goes near the left edge because a check box reacts only on its indicator and
    // label, and the centre of a wide box can lie outside both.
    std::vector<testing::ModalSeen> boxes = testing::AnswerModals(
        [&] { QTest::mouseClick(Box("m_chkDriversWIA1"), Qt::LeftButton, {}, QPoint(5, 5)); }, c.answer);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Attention!"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("This will change WIA driver behaviour. Do you want to continue?"));
    EXPECT_EQ(Box("m_chkDriversWIA1")->isChecked(), c.checkedAfter);
    EXPECT_EQ(m_Changes > 0, c.reported);
  }
}

TEST_F(DriverPage, EmulateChangeAsksForAPowerCycleOnEveryApply) {
  MakeModelFolder();
  Open();
  testing::AnswerModals([&] { Box("m_chkDriversWIA1")->setChecked(true); }, QMessageBox::Yes);
  // The second pass shows that the question returns although the first Apply has already run with
  // the same setting.
  for (int apply = 0; apply < 2; ++apply) {
    std::vector<testing::ModalSeen> boxes = testing::AnswerModals([&] { m_Module->ApplyChanges(); });
    ASSERT_EQ(boxes.size(), 1u) << apply;
    EXPECT_EQ(boxes[0].title, QStringLiteral("Attention!"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Power cycle the scanner and click OK."));
  }
}

TEST_F(DriverPage, AdministratorRules) {
  struct Case {
    UserRights rights;
    bool enabled;
    QString tip;
  } cases[] = {
      {UserRights::kAdmin, true, QStringLiteral("Select to prevent the interface options from being changed by a user.")},
      {UserRights::kFilteredAdmin, false,
       QStringLiteral("This option can only be changed when the scanner properties windows are opened from the "
                      "Windows Control Panel.")},
      {UserRights::kUser, false, QStringLiteral("You need administrative privileges to change this setting.")},
  };
  for (const Case& c : cases) {
    SetUserRights(platform::current_user_name(), c.rights);
    Open(false);
    int disabled = 0;
    for (const TwainOption& option : kTwainOptions) disabled += Box(option.checkBox)->isEnabled() ? 0 : 1;
    disabled += Profiles()->isEnabled() ? 0 : 1;
    // 13 is the twelve check boxes plus the profile box.
    EXPECT_EQ(disabled, c.enabled ? 0 : 13);
    EXPECT_EQ(Box("m_chkDriversLock")->toolTip(), c.tip);
  }
}

// A media sensor or a CombineWith value is enough to show and enable the box. With neither it is
// hidden, and when the query fails it stays visible but disabled.
TEST_F(DriverPage, AutoTransferNeedsAMediaSensorOrAPartner) {
  struct Case {
    platform::HRESULT result;
    const char* supported;
    bool combine;
    bool visible;
    bool enabled;
  } cases[] = {
      {platform::S_OK, kWithSensor, false, true, true},
      {platform::S_OK, "<Scanner/>", false, false, false},
      {platform::S_OK, "<Scanner/>", true, true, true},
      {platform::E_FAIL, nullptr, false, true, false},
  };
  MakeModelFolder();
  // Stored once for all cases: each Apply must keep the "1", even while the box is hidden or
  // disabled.
  Store("TWAIN_AutoXfer", "1");
  for (const Case& c : cases) {
    m_Script->Answer(hal::MRVHAL_CC_GET_SUPPORTED,
                     {c.result, c.supported ? std::optional<std::string>(c.supported) : std::nullopt, {}});
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                  .open(std::string(kImageClassKeyPath) + "\\0000", platform::kKeyAllAccess, key),
              platform::kErrorSuccess);
    // The registry key lives on through the loop, so the value has to be deleted again for cases
    // without a partner.
    if (c.combine) {
      key.set_string("CombineWith", "DUNE9Y");
    } else {
      key.delete_value("CombineWith");
    }
    Open();
    // isHidden is used because the page is never shown here, and isVisible would then be false for
    // every child.
    EXPECT_EQ(!Box("m_chkDriversTWAINAutoXfer")->isHidden(), c.visible);
    EXPECT_EQ(Box("m_chkDriversTWAINAutoXfer")->isEnabled(), c.enabled);
    m_Module->ApplyChanges();
    EXPECT_EQ(platform::IniFile(m_ModelFolder + kHWPropsFileName, root()).get_string(kTwainSection, "TWAIN_AutoXfer", ""),
              "1");
  }
}

TEST_F(DriverPage, FailOpenStaysHiddenButRoundTrips) {
  MakeModelFolder();
  Store("TWAIN_FailOpenNotPresent", "1");
  Open();
  EXPECT_TRUE(Box("m_chkDriversTWAINFailOpenNotPresent")->isHidden());
  m_Module->ApplyChanges();
  EXPECT_EQ(platform::IniFile(m_ModelFolder + kHWPropsFileName, root()).get_string(kTwainSection,
                                                                                  "TWAIN_FailOpenNotPresent", ""),
            "1");
}

TEST_F(DriverPage, BeforeVistaEmulationIsHiddenAndWrittenOff) {
  // Version 5.1 is below Vista's 6.0. It is set before Open so that the page is built for the old
  // system.
  SetWindowsVersion(5, 1);
  MakeModelFolder();
  Store("EMULATE_WIA_1_0", "1");
  Open();
  EXPECT_TRUE(Box("m_chkDriversWIA1")->isHidden());
  // The stored "1" turns into "0" on Apply, yet no power cycle question appears.
  std::vector<testing::ModalSeen> boxes = testing::AnswerModals([&] { m_Module->ApplyChanges(); });
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(platform::IniFile(m_ModelFolder + kHWPropsFileName, root()).get_string(kTwainSection, "EMULATE_WIA_1_0", ""),
            "0");
}

TEST_F(DriverPage, AProfileNameTheFileCannotHoldWritesNothing) {
  MakeModelFolder();
  for (const char* name : {"Bad]name", "Two\nlines"}) {
    Open();
    // The name is added straight to the box because the preset scan would not list it.
    Profiles()->addItem(QString::fromUtf8(name));
    Profiles()->setCurrentIndex(Profiles()->count() - 1);
    EXPECT_EQ(m_Module->ApplyChanges(), 1);
    // No keys were stored beforehand, so a missing file proves that not even the check box values
    // were written. ApplyChanges still returns 1.
    EXPECT_FALSE(std::filesystem::exists(platform::map_windows_path(m_ModelFolder + kHWPropsFileName, root()).host()))
        << name;
  }
}

TEST_F(DriverPage, ModelThatNamesNoFolderWritesNothing) {
  // Gives device 0000 a model name that climbs out of its parent folder; ModelFolder then returns
  // an empty string.
  AddDeviceKey("0000", kClsid, "Kestrelon Duneskipper 9X", "..\\..\\Windows");
  Open();
  EXPECT_EQ(m_Module->ModelFolder(), "");
  m_Module->ApplyChanges();
  // Searches the whole drive, since a path with ".." could have put the file outside the usual
  // folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root().directory() / "drive_c")) {
    EXPECT_NE(entry.path().filename(), "HWProps.ini") << entry.path();
  }
}

}  // namespace
}  // namespace settings_ui
