// The device page against the fake HAL: what it shows, the power-off rules,
// Set and Reset with their errors, and starting the calibration tool.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTest>
#include <QToolTip>
#include <QTimer>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/util/vendor_folders.h"
#include "hal/interface/mrvhal_codes.h"
#include "lld/util/adapter_utils.h"
#include "settings_ui/device_page/power_off_rules.h"
#include "settings_ui/device_page/power_off_spin_box.h"
#include "platform/com/guid.h"
#include "platform/files/path_mapping.h"
#include "platform/registry/registry_key.h"
#include "platform/sync/kernel_objects.h"
#include "settings_ui/module/kh_scanner_qt_module.h"
#include "settings_ui/sheet/prop_page_manager.h"
#include "settings_ui/testing/fake_mrvhal.h"
#include "settings_ui/tests/package_table.h"
#include "settings_ui/tests/qt_page_test.h"
#include "tools/package_maker/package_database.h"
#include "tools/sequence_runner/product_registration.h"

namespace settings_ui {
namespace {

using testing::FakeHalAnswer;
using testing::FakeHalRegistration;
using testing::FakeHalScript;

constexpr const char* kClsid = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
// The space in "unit 7" lets the calibration tests notice a path that is split into two arguments.
constexpr const char* kSymbolicName = "\\\\?\\usb#vid_1234&pid_5678#unit 7#{guid}";

// powerOff is pasted in as a whole element, so "" gives an answer with no time-out at all, the
// case in which the page hides its row.
std::string Info(const std::string& powerOff) {
  return "<MRVScanner><SerialNumber>SN-0042</SerialNumber><FirmwareVersion>1.07</FirmwareVersion>"
         "<DriverVersion>2, 0, 1, 5</DriverVersion><TWAINDSVersion>3, 1, 0, 77</TWAINDSVersion>" +
         powerOff + "</MRVScanner>";
}

// The attributes describe the range and the element's text is the value; one shape therefore
// serves both the supported and the current settings.
std::string Settings(const std::string& attributes, int value) {
  return "<Scanner><HardwareSettings><OffTimeout><Range><Value " + attributes + ">" + std::to_string(value) +
         "</Value></Range></OffTimeout></HardwareSettings></Scanner>";
}

class DevicePage : public testing::QtPageTest {
 protected:
  // The answers are scripted before any page opens, because connecting a page asks for them at
  // once. By default the range allows "Never" and the scanner reports 0.
  void SetUp() override {
    QtPageTest::SetUp();
    AddDeviceKey("0003", kClsid, "Kestrelon Duneskipper 9X", "DUNE9X", kSymbolicName);
    m_Script = std::make_shared<FakeHalScript>();
    m_Script->Answer(hal::MRVHAL_CC_INFO, {platform::S_OK, Info("<PowerOffTimeout>0</PowerOffTimeout>"), {}});
    Supported("Minimum=\"0\" Maximum=\"4320\" Step=\"1\" Default=\"0\"");
    m_Registration = std::make_unique<FakeHalRegistration>(m_Script);
  }
  void TearDown() override {
    // The page goes before the registration that made its HAL object, and both before the base
    // class clears up.
    m_Module.reset();
    m_Registration.reset();
    QtPageTest::TearDown();
  }

  // The two answers share the attributes but not the value: current appears only in the current
  // settings, which Set and Reset read before they write.
  void Supported(const std::string& attributes, int current = 0) {
    m_Script->Answer(hal::MRVHAL_CC_GET_SUPPORTED, {platform::S_OK, Settings(attributes, 0), {}});
    m_Script->Answer(hal::MRVHAL_CC_GET_CURRENT, {platform::S_OK, Settings(attributes, current), {}});
  }

  // Builds page 0 and connects it, as the property sheet does.
  KHScannerQTModule& Open() {
    // The new page is built before the assignment deletes the old one. Widget pointers fetched
    // before a repeated Open dangle afterwards and must be fetched again.
    m_Module = std::make_unique<KHScannerQTModule>(nullptr, nullptr, nullptr, kDevicePage, nullptr);
    QString clsid = QString::fromLatin1(kClsid);
    m_Module->setGuid(clsid);
    platform::ComPtr<hal::IMRVHAL> hal = m_Registration->Create();
    // The local ComPtr lets go on return, so the module needs a reference of its own for the calls
    // that later clicks make.
    m_Module->setModule_Instance(hal.get());
    return *m_Module;
  }

  template <class T>
  T* Widget(const char* name) {
    T* widget = m_Module->findChild<T*>(QLatin1String(name));
    // EXPECT only records the failure, as ASSERT cannot be used in a function that returns a
    // value; a missing name still comes back as null.
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QSpinBox* Spin() { return Widget<QSpinBox>("m_spnScnrCfgPwrOff"); }
  QPushButton* SetButton() { return Widget<QPushButton>("m_btnScnrCfgOffTimeoutSet"); }
  QPushButton* ResetButton() { return Widget<QPushButton>("m_btnScnrCfgOffTimeoutReset"); }

  // The value element's text of the settings sent with control 8.
  std::vector<std::string> SentTimeouts() const {
    std::vector<std::string> sent;
    for (const testing::FakeHalCall& call : m_Script->Calls()) {
      if (call.method != "Control" || hal::control_code(call.code) != hal::MRVHAL_CC_SET_CURRENT) continue;
      // Finds the tag first and then the end of its attributes: from <Value Minimum="0">15</Value>
      // it takes "15".
      const std::size_t open = call.xmlIn.find('>', call.xmlIn.find("<Value"));
      const std::size_t close = call.xmlIn.find("</Value>");
      sent.push_back(call.xmlIn.substr(open + 1, close - open - 1));
    }
    return sent;
  }

  std::shared_ptr<FakeHalScript> m_Script;
  std::unique_ptr<FakeHalRegistration> m_Registration;
  std::unique_ptr<KHScannerQTModule> m_Module;
};

TEST_F(DevicePage, VersionsAndSerialComeFromTheInformation) {
  Open();
  EXPECT_EQ(Widget<QLabel>("m_panelCfgAboutSerNumVal")->text(), QStringLiteral("SN-0042"));
  EXPECT_EQ(Widget<QLabel>("m_panelCfgAboutFwVersionVal")->text(), QStringLiteral("1.07"));
  EXPECT_EQ(Widget<QLabel>("m_panelCfgAboutDrvVersionVal")->text(), QStringLiteral("2, 0, 1, 5"));
  EXPECT_EQ(Widget<QLabel>("m_panelCfgAboutTwainVersionVal")->text(), QStringLiteral("3, 1, 0, 77"));
  // Connecting the page makes exactly these two calls, the range first and then the information.
  EXPECT_EQ(m_Script->ControlCodes(), (std::vector<std::uint32_t>{hal::MRVHAL_CC_GET_SUPPORTED, hal::MRVHAL_CC_INFO}));
}

// The version shown as the driver's, its tool tip saying which it is: the
// data source's when the LLD knows it, else that of the package the
// installer registered, else the LLD's own.
TEST_F(DevicePage, DriverVersionIsTheDataSourcesElseTheInstalledPackagesElseTheLlds) {
  // The registration is given a path to a file that exists; its content is no real package.
  const std::filesystem::path package = root().directory() / "DUNE9X.msi";
  std::ofstream(package) << "package";
  const struct {
    const char* name;
    const char* dataSource;
    bool installed;
    const char* shown;
    const char* tip;
  } cases[] = {
      {"data source known", "3, 1, 0, 77", true, "3, 1, 0, 77", "Version of the TWAIN data source"},
      {"package installed", lld::kUnknownFileVersion, true, package_maker::kProductVersion,
       "Version of the installed driver package"},
      {"no package", lld::kUnknownFileVersion, false, "2, 0, 1, 5",
       "No driver package is installed: version of the low-level driver"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sequence_runner::ProductRegistration registration(
        {package_maker::kProductCode, package_maker::kProductVersion, package_maker::kModel}, package, nullptr);
    // The registration outlasts a turn of the loop, so each case sets or removes it explicitly. In
    // the first case a package is registered as well, which shows that a known data source version
    // wins over it.
    ASSERT_EQ(c.installed ? registration.register_product() : registration.unregister_product(), 0u);
    m_Script->Answer(hal::MRVHAL_CC_INFO,
                     {platform::S_OK,
                      std::string("<MRVScanner><SerialNumber>SN-0042</SerialNumber><DriverVersion>2, 0, 1, 5"
                                  "</DriverVersion><TWAINDSVersion>") +
                          c.dataSource + "</TWAINDSVersion></MRVScanner>",
                      {}});
    Open();
    // The driver label shows the low-level driver's own version in all cases; only the other label
    // goes through the choice.
    EXPECT_EQ(Widget<QLabel>("m_panelCfgAboutDrvVersionVal")->text(), QStringLiteral("2, 0, 1, 5"));
    EXPECT_EQ(Widget<QLabel>("m_panelCfgAboutTwainVersionVal")->text(), QLatin1String(c.shown));
    EXPECT_EQ(Widget<QLabel>("m_panelCfgAboutTwainVersionVal")->toolTip(), QLatin1String(c.tip));
  }
}

TEST_F(DevicePage, UnreadableInformationKeepsThePlaceholders) {
  m_Script->Answer(hal::MRVHAL_CC_INFO, {platform::S_OK, "<MRVScanner><Serial", {}});
  Open();
  // The page has already read the broken answer once in Open; asking again must fail too and leave
  // the label alone.
  EXPECT_FALSE(m_Module->GetScannerInfo());
  EXPECT_EQ(Widget<QLabel>("m_panelCfgAboutSerNumVal")->text(), QStringLiteral("XXXXXXXXXXXXXXXXXXXXXXX"));
}

// A minimum of 0 gives the box a minimum of 14, one below the shortest time of 15, and 14 is shown
// as "Never". A minimum of 5 offers no "Never" and is raised to 15, so a reported 0 shows as 15. A
// missing maximum becomes 4320 and a step of 0 becomes 1.
TEST_F(DevicePage, SpinBoxRules) {
  struct Case {
    const char* attributes;
    int current;
    int minimum;
    int maximum;
    int step;
    QString shown;
  } cases[] = {
      {"Minimum=\"0\" Maximum=\"4320\" Step=\"1\"", 0, 14, 4320, 1, QStringLiteral("Never")},
      {"Minimum=\"5\" Maximum=\"4320\" Step=\"1\"", 0, 15, 4320, 1, QStringLiteral("15 minute(s)")},
      {"Minimum=\"30\" Maximum=\"240\" Step=\"5\"", 60, 30, 240, 5, QStringLiteral("60 minute(s)")},
      {"Minimum=\"30\"", 500, 30, 4320, 1, QStringLiteral("500 minute(s)")},
      {"Minimum=\"0\" Maximum=\"4320\" Step=\"0\"", 20, 14, 4320, 1, QStringLiteral("20 minute(s)")},
  };
  for (const Case& c : cases) {
    Supported(c.attributes);
    // The time shown comes from this answer: Supported leaves the current settings at 0, yet the
    // third case shows 60.
    m_Script->Answer(hal::MRVHAL_CC_INFO,
                     {platform::S_OK, Info("<PowerOffTimeout>" + std::to_string(c.current) + "</PowerOffTimeout>"), {}});
    Open();
    QSpinBox* spin = Spin();
    EXPECT_EQ(spin->minimum(), c.minimum) << c.attributes;
    EXPECT_EQ(spin->maximum(), c.maximum) << c.attributes;
    EXPECT_EQ(spin->singleStep(), c.step) << c.attributes;
    EXPECT_EQ(spin->text(), c.shown) << c.attributes;
    EXPECT_TRUE(spin->isEnabled());
  }
}

TEST_F(DevicePage, NeverStepsUpToFifteen) {
  Open();
  QSpinBox* spin = Spin();
  EXPECT_EQ(spin->text(), QStringLiteral("Never"));
  // The box stands at 14, its "Never" position, so one step of 1 gives the shortest real time.
  spin->stepUp();
  EXPECT_EQ(spin->value(), 15);
  EXPECT_EQ(spin->text(), QStringLiteral("15 minute(s)"));
}

// "Power off:" stands on one line beside its box, whole.
TEST_F(DevicePage, ThePowerOffLabelTakesOneLine) {
  Open();
  // Sizes mean something only after the layout has run, which showing the page brings about.
  m_Module->show();
  auto* label = Widget<QLabel>("m_lblScnrCfgPwrOff");
  ASSERT_NE(label, nullptr);
  EXPECT_LT(label->height(), 2 * label->fontMetrics().lineSpacing());
  // The ampersand marks the shortcut key and is not drawn, so it must not count towards the width.
  // text() returns a copy; the label is unchanged.
  EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text().remove(QLatin1Char('&'))));
}

TEST(TypedPowerOff, BelowTheShortestIsTheShortestAndNeverOnlyByItsText) {
  const PowerOffRange withNever = PowerOffRangeFrom(0, 4320, 1);  // "Never" at 14
  const PowerOffRange fromThirty = PowerOffRangeFrom(30, 240, 5);
  // range is a reference to one of the two locals above, which outlive the table.
  struct Case {
    const char* text;
    const PowerOffRange& range;
    int minutes;
    bool corrected;
  } cases[] = {
      {"5", withNever, 15, true},       {"0", withNever, 15, true},      {"14", withNever, 15, true},
      {"15", withNever, 15, false},     {"4320", withNever, 4320, false}, {"99999", withNever, 4320, true},
      {"99999999999999", withNever, 4320, true},
      {"Never", withNever, 14, false},  {"never", withNever, 14, false},  {"", withNever, 60, false},
      {"  ", withNever, 60, false},     {"abc", withNever, 60, false},   {"10", fromThirty, 30, true},
      {"Never", fromThirty, 60, false}, {"300", fromThirty, 240, true},  {"45", fromThirty, 45, false},
  };
  for (const Case& c : cases) {
    // 60 is the value to keep when the text is no usable time: "", "abc", or "Never" where the
    // range has none. That does not count as corrected; only a number moved into the range does,
    // such as 300 to 240. A number too big for an int still ends at 4320.
    const TypedPowerOff typed = TypedPowerOffFromText(QString::fromLatin1(c.text), QStringLiteral("Never"), c.range, 60);
    EXPECT_EQ(typed.minutes, c.minutes) << "'" << c.text << "'";
    EXPECT_EQ(typed.corrected, c.corrected) << "'" << c.text << "'";
  }
}

// Typed into the box and taken by Enter, by Tab or by Set: a time below the
// shortest (the bound that shows "Never" too) is sent as the shortest, never
// as "Never"; an emptied field keeps the value; a corrected time is said in
// a tip at the box, also when the focus leaves it.
TEST_F(DevicePage, TypedTimesAreCorrectedToTheNearestTimeAndSaid) {
  enum class Taken { kEnter, kTab, kSet };
  struct Case {
    const char* typed;
    Taken taken;
    int value;
    const char* sent;
    bool said;
  } cases[] = {
      {"5", Taken::kEnter, 15, "15", true},         {"5", Taken::kSet, 15, "15", true},
      {"0", Taken::kSet, 15, "15", true},           {"", Taken::kEnter, 30, "30", false},
      {"99999", Taken::kEnter, 4320, "4320", true}, {"99999", Taken::kSet, 4320, "4320", true},
      {"45", Taken::kSet, 45, "45", false},         {"14", Taken::kEnter, 15, "15", true},
      {"14", Taken::kTab, 15, "15", true},          {"14", Taken::kSet, 15, "15", true},
      {"13", Taken::kTab, 15, "15", true},          {"0", Taken::kTab, 15, "15", true},
      {"99999", Taken::kTab, 4320, "4320", true},   {"45", Taken::kTab, 45, "45", false},
      {"140", Taken::kEnter, 140, "140", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " taken by " +
                 (c.taken == Taken::kEnter ? "Enter" : c.taken == Taken::kTab ? "Tab" : "Set"));
    Supported("Minimum=\"0\" Maximum=\"4320\" Step=\"1\" Default=\"0\"");
    // Each case starts from 30, a value that no typed text yields, so the case with nothing typed
    // shows that the old value was kept.
    m_Script->Answer(hal::MRVHAL_CC_INFO, {platform::S_OK, Info("<PowerOffTimeout>30</PowerOffTimeout>"), {}});
    Open();
    m_Module->show();
    // A widget has the keyboard focus only in the active window; without this, hasFocus() would be
    // false before Tab is pressed.
    QApplication::setActiveWindow(m_Module->window());
    auto* spin = static_cast<PowerOffSpinBox*>(Spin());
    auto* edit = spin->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    spin->setFocus();
    edit->selectAll();
    // Deletes the selected text, which for the case "" is the whole entry.
    QTest::keyClick(edit, Qt::Key_Delete);
    // Typed key by key: "140" passes through "1" and "14", and neither may be corrected before the
    // entry is finished.
    QTest::keyClicks(edit, QString::fromLatin1(c.typed));
    // Forgets the calls made by Open, so that what follows is the work of the Set click alone.
    m_Script->ClearCalls();
    if (c.taken != Taken::kSet) {
      QTest::keyClick(spin, c.taken == Taken::kEnter ? Qt::Key_Return : Qt::Key_Tab);
      if (c.taken == Taken::kTab) {
        EXPECT_FALSE(spin->hasFocus()) << "Tab left the box";
      }
      QCoreApplication::processEvents();  // a tip said as the focus left shows once it has moved
      EXPECT_EQ(spin->value(), c.value);
      EXPECT_EQ(spin->text(), QString::number(c.value) + spin->suffix());
      // Said now, before the answer to Set replaces the box's tool tip.
      const QString said = spin->Correction();
      EXPECT_EQ(!said.isEmpty(), c.said) << said.toStdString();
      if (c.said) {
        EXPECT_TRUE(said.contains(QString::number(c.value))) << said.toStdString();
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), said);
      }
    }
    const std::vector<testing::ModalSeen> boxes =
        testing::AnswerModals([&] { QTest::mouseClick(SetButton(), Qt::LeftButton); });
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(SentTimeouts(), std::vector<std::string>{c.sent});
    if (c.taken == Taken::kSet) {
      // Can be looked at only now, since here the correction happens during the click.
      EXPECT_EQ(!spin->Correction().isEmpty(), c.said) << spin->Correction().toStdString();
      if (c.said) {
        EXPECT_TRUE(spin->Correction().contains(QString::fromLatin1(c.sent)));
      }
    }
    // A tip left open would satisfy the isVisible() check of the next case.
    QToolTip::hideText();
  }
}

// The icon-only Set and Reset buttons: a name a screen reader says, and a
// picture of what each does (a drawn shape, not a flat square), each its own.
TEST_F(DevicePage, SetAndResetAreNamedAndPictured) {
  Open();
  const std::pair<QPushButton*, const char*> buttons[] = {{SetButton(), "Set the power off time"},
                                                          {ResetButton(), "Reset the power off time"}};
  std::vector<QImage> pictures;
  for (const auto& [button, name] : buttons) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(button->text().isEmpty());
    EXPECT_EQ(button->accessibleName(), QString::fromLatin1(name));
    // A fixed format makes the alpha test valid and lets the two pictures be compared pixel by
    // pixel.
    const QImage image = button->icon().pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(image.isNull());
    int clear = 0;
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QRgb pixel = image.pixel(x, y);
        if (qAlpha(pixel) == 0) ++clear;
        else colours.insert(pixel);
      }
    }
    // For a picture of 16 by 16 this asks for more than 32 fully transparent pixels, and the next
    // check for at least three different colours among the others.
    EXPECT_GT(clear, image.width() * image.height() / 8) << "no shape: the picture fills its square";
    EXPECT_GT(colours.size(), 2) << "a flat picture";
    pictures.push_back(image);
  }
  EXPECT_NE(pictures[0], pictures[1]);
  // The preset box on the driver page is named by what it chooses.
  auto driver = std::make_unique<KHScannerQTModule>(nullptr, nullptr, nullptr, kDriverPage, nullptr);
  auto* presets = driver->findChild<QComboBox*>(QStringLiteral("m_cbxDriversProfile"));
  ASSERT_NE(presets, nullptr);
  EXPECT_EQ(presets->accessibleName(), QStringLiteral("Default preset"));
}

TEST_F(DevicePage, RowHiddenWithoutTimeoutAndDisabledByTheMachine) {
  m_Script->Answer(hal::MRVHAL_CC_INFO, {platform::S_OK, Info(""), {}});
  Open();
  // isHidden() tells whether the widget itself was hidden. isVisible() would be false for every
  // widget here, because the page is never shown.
  EXPECT_TRUE(Spin()->isHidden());
  EXPECT_TRUE(SetButton()->isHidden());
  EXPECT_TRUE(ResetButton()->isHidden());
  EXPECT_TRUE(Widget<QLabel>("m_lblScnrCfgPwrOff")->isHidden());
  // Only the power-off row depends on the time-out; calibration stays available.
  EXPECT_FALSE(Widget<QPushButton>("m_pushButtonCalibrate")->isHidden());

  platform::RegistryKey key;
  // Opens the 64-bit view of the machine's hive; the setting applies to the machine, not to one
  // scanner.
  ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                .create("Software\\Kestrelon", platform::kKeyAllAccess | platform::kKeyWow64_64Key, key),
            platform::kErrorSuccess);
  key.set_dword("DisablePowerOff", 1);
  m_Script->Answer(hal::MRVHAL_CC_INFO, {platform::S_OK, Info("<PowerOffTimeout>240</PowerOffTimeout>"), {}});
  Open();
  EXPECT_FALSE(Spin()->isHidden());
  EXPECT_FALSE(Spin()->isEnabled());
  EXPECT_FALSE(SetButton()->isEnabled());
  EXPECT_FALSE(ResetButton()->isEnabled());
  // The answer carries 240, but the machine's setting takes precedence: the disabled box reads 0,
  // outside the range it otherwise offers.
  EXPECT_EQ(Spin()->value(), 0);
  EXPECT_EQ(Spin()->toolTip(), QStringLiteral("This value cannot be adjusted"));
  EXPECT_EQ(SetButton()->toolTip(), QStringLiteral("This value cannot be set"));
  EXPECT_EQ(ResetButton()->toolTip(), QStringLiteral("This value cannot be reset"));
}

TEST_F(DevicePage, SetSendsThePatchedSettings) {
  struct Case {
    int value;  // 14 is "Never"
    const char* sent;
  } cases[] = {{14, "0"}, {15, "15"}, {4320, "4320"}};
  Open();
  for (const Case& c : cases) {
    // The calls of Open and of the case before must not count, as the full list is compared below.
    m_Script->ClearCalls();
    Spin()->setValue(c.value);
    std::vector<testing::ModalSeen> boxes = testing::AnswerModals([&] { QTest::mouseClick(SetButton(), Qt::LeftButton); });
    EXPECT_TRUE(boxes.empty());
    // Set reads the current settings, sends them back with the new value, and then reads range and
    // information again to refresh the page.
    EXPECT_EQ(m_Script->ControlCodes(),
              (std::vector<std::uint32_t>{hal::MRVHAL_CC_GET_CURRENT, hal::MRVHAL_CC_SET_CURRENT,
                                          hal::MRVHAL_CC_GET_SUPPORTED, hal::MRVHAL_CC_INFO}));
    EXPECT_EQ(SentTimeouts(), std::vector<std::string>{c.sent});
    EXPECT_TRUE(SetButton()->isEnabled());
  }
}

// The same busy code reads differently by step: Set reports "in use" at both the read and the
// write, Reset only at the write. Settings without a value to patch, text that is not XML, and a
// Reset whose settings carry no default all end as a missing connection.
TEST_F(DevicePage, SetAndResetFailuresShowTheirMessages) {
  const QString inUse = QStringLiteral("The scanner is in use by another application.");
  const QString noConnection = QStringLiteral("No connection with device");
  struct Case {
    std::uint32_t code;
    FakeHalAnswer answer;
    bool reset;
    QString message;
  } cases[] = {
      {hal::MRVHAL_CC_GET_CURRENT, {hal::kHalBusy, std::nullopt, {}}, false, inUse},
      {hal::MRVHAL_CC_SET_CURRENT, {hal::kHalBusy, std::nullopt, {}}, false, inUse},
      {hal::MRVHAL_CC_SET_CURRENT, {platform::E_FAIL, std::nullopt, {}}, false, noConnection},
      {hal::MRVHAL_CC_SET_CURRENT, {hal::kHalAdapterFailed, std::nullopt, {}}, false, noConnection},
      {hal::MRVHAL_CC_GET_CURRENT, {platform::S_OK, "<Scanner/>", {}}, false, noConnection},
      {hal::MRVHAL_CC_GET_CURRENT, {platform::S_OK, "not xml", {}}, true, noConnection},
      {hal::MRVHAL_CC_GET_CURRENT, {platform::S_OK, Settings("Minimum=\"0\"", 10), {}}, true, noConnection},
      {hal::MRVHAL_CC_GET_CURRENT, {hal::kHalBusy, std::nullopt, {}}, true, noConnection},
      {hal::MRVHAL_CC_SET_CURRENT, {hal::kHalBusy, std::nullopt, {}}, true, inUse},
  };
  for (const Case& c : cases) {
    Supported("Minimum=\"0\" Maximum=\"4320\" Step=\"1\" Default=\"0\"");
    // Undoes a failure that an earlier case scripted for this code; Supported has just renewed the
    // other two answers. The case's own answer goes in last so that it wins.
    m_Script->Answer(hal::MRVHAL_CC_SET_CURRENT, {});
    m_Script->Answer(c.code, c.answer);
    Open();
    QPushButton* button = c.reset ? ResetButton() : SetButton();
    // Reset asks first; the user says yes.
    std::vector<testing::ModalSeen> boxes =
        testing::AnswerModals([&] { QTest::mouseClick(button, Qt::LeftButton); }, QMessageBox::Yes);
    // Reset brings up its question and then the error, Set the error alone, so the error is the
    // last box in both.
    ASSERT_EQ(boxes.size(), c.reset ? 2u : 1u) << c.message.toStdString();
    EXPECT_EQ(boxes.back().title, QStringLiteral("Error Occurred"));
    EXPECT_EQ(boxes.back().text, c.message);
    EXPECT_EQ(boxes.back().icon, QMessageBox::Critical);
    // A failure must not leave the button disabled, or the user could not try again.
    EXPECT_TRUE(button->isEnabled());
  }
}

TEST_F(DevicePage, ResetSendsTheDefault) {
  struct Case {
    const char* defaultValue;
    int spinValue;
    const char* sent;
  } cases[] = {{"0", 14, "0"}, {"30", 30, "30"}};
  for (const Case& c : cases) {
    // The current value is 240 in both cases, so a sent "0" or "30" can have come only from the
    // Default attribute.
    Supported(std::string("Minimum=\"0\" Maximum=\"4320\" Step=\"1\" Default=\"") + c.defaultValue + "\"", 240);
    Open();
    m_Script->ClearCalls();
    std::vector<testing::ModalSeen> boxes =
        testing::AnswerModals([&] { QTest::mouseClick(ResetButton(), Qt::LeftButton); }, QMessageBox::Yes);
    // The question is the only box: success is not announced.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Question);
    EXPECT_EQ(SentTimeouts(), std::vector<std::string>{c.sent});
  }
}

// Reset replaces the scanner's value only when the user says yes: a key
// pressed by mistake (the default answer) changes nothing.
TEST_F(DevicePage, ResetAsksFirstAndNoChangesNothing) {
  Supported("Minimum=\"0\" Maximum=\"4320\" Step=\"1\" Default=\"30\"", 240);
  Open();
  m_Script->ClearCalls();
  const std::vector<testing::ModalSeen> boxes =
      testing::AnswerModals([&] { QTest::mouseClick(ResetButton(), Qt::LeftButton); });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, QStringLiteral("Reset the power off time to the scanner's default?"));
  // The question comes before any traffic: after "no" the scanner has not even been read.
  EXPECT_TRUE(m_Script->Calls().empty());
  EXPECT_TRUE(SentTimeouts().empty());
}

// After Set the keyboard focus is where the user left it, never on Reset.
TEST_F(DevicePage, SetKeepsTheFocus) {
  Open();
  m_Module->show();
  // focusWidget() is null unless one of the application's windows is active.
  QApplication::setActiveWindow(m_Module->window());
  SetButton()->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), SetButton());
  const std::vector<testing::ModalSeen> boxes =
      testing::AnswerModals([&] { QTest::keyClick(SetButton(), Qt::Key_Space); });
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(QApplication::focusWidget(), SetButton());
  EXPECT_NE(QApplication::focusWidget(), ResetButton());
}

TEST_F(DevicePage, WithoutHalSetAndResetSayNoConnection) {
  // Built without Open, so no HAL object is ever handed to the page.
  m_Module = std::make_unique<KHScannerQTModule>(nullptr, nullptr, nullptr, kDevicePage, nullptr);
  for (QPushButton* button : {SetButton(), ResetButton()}) {
    button->setVisible(true);
    std::vector<testing::ModalSeen> boxes = testing::AnswerModals([&] { QTest::mouseClick(button, Qt::LeftButton); });
    // One box for Reset too: the connection is checked before the question is asked.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("No connection with device"));
  }
  EXPECT_FALSE(m_Module->GetScannerInfo());
}

// Puts a stub program where the page looks for the calibration tool. The stub writes its arguments
// to m_ArgvFile, and two named events pace it: m_Started says that it runs, and it stays until
// m_Release is set or it is killed.
class Calibrate : public DevicePage {
 protected:
  void SetUp() override {
    DevicePage::SetUp();
    // Where the package's file table installs the tool.
    const std::string installed = testing::PackageInstallPath("MRVScannerCalibrator.exe");
    ASSERT_FALSE(installed.empty());
    const platform::MappedPath program = platform::map_windows_path(installed, root());
    ASSERT_TRUE(program);
    m_ToolPath = program.host();
    std::filesystem::create_directories(program.host().parent_path());
    // The page starts the tool by its installed path, so the stub has to take the real tool's name
    // and place.
    std::filesystem::copy_file(STUB_CALIBRATOR, program.host());
    m_ArgvFile = root().directory() / "calibrator-argv.txt";
    ::setenv("STUB_CALIBRATOR_ARGV", m_ArgvFile.c_str(), 1);
    // Both events exist before any tool starts. They are of the manual kind and keep their state
    // until reset, so a test that uses them twice must reset them itself.
    m_Started = platform::Event::create(platform::EventReset::kManual, false, "Global\\StubCalibratorStarted").object;
    m_Release = platform::Event::create(platform::EventReset::kManual, false, "Global\\StubCalibratorRelease").object;
  }

  // A file that was never written reads as "", so a start that did not happen shows as a mismatch
  // and not as an error.
  std::string Argv() const {
    std::ifstream in(m_ArgvFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path m_ToolPath;
  std::filesystem::path m_ArgvFile;
  platform::Event m_Started;
  platform::Event m_Release;
};

TEST_F(Calibrate, StartsTheToolWithItsArgumentsAndStaysLive) {
  // The expected file has one argument per line: the scanner's symbolic name, "Clean" only for the
  // cleaning run, and a closing "--".
  struct Case {
    bool clean;
    std::string argv;
  } cases[] = {
      {false, std::string(kSymbolicName) + "\n--\n"},
      {true, std::string(kSymbolicName) + "\nClean\n--\n"},
  };
  Open();
  for (const Case& c : cases) {
    // Without this the second case could pass on what the first one left: its argument file, its
    // start signal, or a release that lets the tool end at once.
    std::filesystem::remove(m_ArgvFile);
    m_Release.reset();
    m_Started.reset();
    bool ranMeanwhile = false;
    // Runs inside the page's wait: the event loop is live while the tool runs.
    QTimer::singleShot(0, [&] {
      ASSERT_EQ(m_Started.wait(30000), platform::kWaitObject0);
      EXPECT_TRUE(m_Module->MaintenanceBusy());
      // A click while the tool runs starts nothing and says why.
      const std::vector<testing::ModalSeen> boxes = testing::AnswerModals([&] {
        QTest::mouseClick(Widget<QPushButton>("m_pushButtonCalibrate"), Qt::LeftButton);
        m_Module->DoMaintenance(true);
      });
      // One box for the click and one for the direct call: both ways in are refused while the tool
      // runs.
      ASSERT_EQ(boxes.size(), 2u);
      for (const testing::ModalSeen& box : boxes) {
        EXPECT_EQ(box.text, QStringLiteral("The calibration tool is already running."));
      }
      ranMeanwhile = true;
      // Set last, after the checks that need a running tool. DoMaintenance returns only once the
      // tool has ended.
      m_Release.set();
    });
    if (c.clean) {
      m_Module->DoMaintenance(true);
    } else {
      QTest::mouseClick(Widget<QPushButton>("m_pushButtonCalibrate"), Qt::LeftButton);
    }
    // Shows that the timer's function ran to its end before the page's call returned; a page that
    // blocked its event loop would fail here.
    EXPECT_TRUE(ranMeanwhile);
    EXPECT_FALSE(m_Module->MaintenanceBusy());
    // One start only: the clicks while it ran did nothing.
    EXPECT_EQ(Argv(), c.argv);
  }
}

TEST_F(Calibrate, AToolThatIsKilledEndsTheWait) {
  Open();
  const std::filesystem::path pidFile = root().directory() / "calibrator.pid";
  ::setenv("STUB_CALIBRATOR_PID", pidFile.c_str(), 1);
  QTimer::singleShot(0, [&] {
    ASSERT_EQ(m_Started.wait(30000), platform::kWaitObject0);
    pid_t pid = 0;
    std::ifstream(pidFile) >> pid;
    // An unreadable file leaves pid at 0, and kill with 0 would signal the test's whole process
    // group.
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGSTOP);
    ::kill(pid, SIGKILL);
  });
  // m_Release is never set here, so the call can return only because the page notices the death of
  // the process.
  m_Module->DoMaintenance(false);
  EXPECT_FALSE(m_Module->MaintenanceBusy());
  ::unsetenv("STUB_CALIBRATOR_PID");
}

// A stopped or running process, not one that has ended (a zombie).
bool StillRunning(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST_F(Calibrate, TheSheetDeletingThePageMidWaitEndsTheWaitAndLeavesTheToolRunning) {
  const std::filesystem::path pidFile = root().directory() / "calibrator.pid";
  ::setenv("STUB_CALIBRATOR_PID", pidFile.c_str(), 1);
  // Goes through the manager instead of Open, since the sheet creates and destroys its pages that
  // way and the manager also holds the HAL.
  KHPropPageManager manager;
  QWidget pageWindow;
  const std::u16string inproc = platform::to_u16string(testing::kFakeMRVHALClass);
  // The same id as kClsid, as UTF-16 for the manager; inproc is the class the fake is registered
  // under.
  const std::u16string halClsid = u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
  ASSERT_TRUE(
      manager.CreatePage(kDevicePage, nullptr, &pageWindow, nullptr, inproc.c_str(), halClsid.c_str(), nullptr));
  // A QPointer turns null when its object is deleted, so the end of page and button can be checked
  // without touching freed memory.
  QPointer<KHScannerQTModule> page = pageWindow.findChild<KHScannerQTModule*>();
  QPointer<QPushButton> calibrate = pageWindow.findChild<QPushButton*>(QStringLiteral("m_pushButtonCalibrate"));
  ASSERT_TRUE(page);
  ASSERT_TRUE(calibrate);
  bool destroyed = false;
  // The host's Cancel while the page's Calibrate waits for the tool.
  QTimer::singleShot(0, [&] {
    ASSERT_EQ(m_Started.wait(30000), platform::kWaitObject0);
    // Deletes the page and the button while the button's click is still on the stack below the
    // wait. After the wait, the page's code must find out that it is gone before it uses a member.
    manager.DestroyPage(kDevicePage);
    destroyed = true;
  });
  calibrate->click();
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(page);
  EXPECT_FALSE(calibrate);
  // Destroying the page must also give back the HAL, even though the click handler has not
  // returned at that point.
  EXPECT_FALSE(manager.HalHeld());
  // The wait ended with the page, not with the tool, which calibrates on.
  pid_t pid = 0;
  std::ifstream(pidFile) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(StillRunning(pid));
  // Lets the stub end, which nobody waits for any more; otherwise it would outlive the test.
  m_Release.set();
  ::unsetenv("STUB_CALIBRATOR_PID");
}

TEST_F(Calibrate, MissingToolOrHalStartsNothingAndSaysWhy) {
  Open();
  const std::string installed = testing::PackageInstallPath("MRVScannerCalibrator.exe");
  std::filesystem::remove(m_ToolPath);
  std::vector<testing::ModalSeen> boxes = testing::AnswerModals([&] { m_Module->DoMaintenance(false); });
  ASSERT_EQ(boxes.size(), 1u);
  // The message names the installed path from the package table, not the host file it is mapped
  // to.
  EXPECT_EQ(boxes[0].text, QStringLiteral("The calibration tool was not found:\n") + QString::fromStdString(installed));
  EXPECT_FALSE(m_Module->MaintenanceBusy());
  // A file that is no program cannot start: that is said too.
  std::ofstream(m_ToolPath) << "not a program";
  // Read permission alone: the file is there, so the page gets past the search and fails at the
  // start.
  std::filesystem::permissions(m_ToolPath, std::filesystem::perms::owner_read);
  boxes = testing::AnswerModals([&] { m_Module->DoMaintenance(false); });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            QStringLiteral("The calibration tool could not be started:\n") + QString::fromStdString(installed));
  EXPECT_FALSE(m_Module->MaintenanceBusy());
  // The broken tool is still in place, yet the message is about the connection, so the HAL is
  // checked before the tool is started.
  m_Module->setModule_Instance(nullptr);
  boxes = testing::AnswerModals([&] { m_Module->DoMaintenance(false); });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, QStringLiteral("No connection with device"));
  // No argument file means that the stub did not run in any of the three attempts.
  EXPECT_FALSE(std::filesystem::exists(m_ArgvFile));
}

}  // namespace
}  // namespace settings_ui
