// The module: images, names, interfaces, device identity, HAL calls,
// rights and the firmware prompt setting.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QSpinBox>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "hal/interface/mrvhal_codes.h"
#include "lld/device/maintenance_xml.h"
#include "lld/oem/oem_error_map.h"
#include "lld/plugin/error_xml.h"
#include "platform/files/known_folders.h"
#include "platform/registry/registry_key.h"
#include "platform/text/bstr.h"
#include "settings_ui/module/admin_rights.h"
#include "settings_ui/module/device_key.h"
#include "settings_ui/module/fw_update_setting.h"
#include "settings_ui/module/kh_panel.h"
#include "settings_ui/module/kh_scanner_qt_module.h"
#include "settings_ui/module/translation_loader.h"
#include "settings_ui/testing/fake_mrvhal.h"
#include "settings_ui/tests/qt_page_test.h"

namespace settings_ui {
namespace {

using testing::FakeHalAnswer;
using testing::FakeHalRegistration;
using testing::FakeHalScript;

// Calls the module's public methods directly, without a host, and compares what they return or
// emit. Tests that need a device write its key with AddDeviceKey and pass the class id to setGuid;
// tests that need a HAL hand setModule_Instance an object made from a scripted registration. The
// translations behind PageManagerTranslations are shared state outside the module, so tests that
// depend on a language unload them and load their own after construction. Some tests leave the
// module out and call the free functions or KHPanel themselves.
class ModuleBase : public testing::QtPageTest {};

TEST_F(ModuleBase, ImagesByIndex) {
  KHScannerQTModule module;
  struct Case {
    uint index;
    int width;  // 0: a null pixmap (the bundle does not hold the base's picture)
    int height;
  } cases[] = {
      {0, 256, 256}, {1, 64, 64}, {2, 64, 64}, {3, 547, 64}, {4, 109, 16}, {5, 772, 772}, {6, 0, 0}, {7, 0, 0},
      {0xFFFFFFFFu, 0, 0},
  };
  for (const Case& c : cases) {
    // The caller owns the pixmap, so the unique_ptr frees it on each pass.
    std::unique_ptr<QPixmap> image(module.getImage(c.index));
    // An index without a picture, even 0xFFFFFFFF, still gives an object: the pixmap inside is
    // null, the pointer is not.
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), c.width) << c.index;
    EXPECT_EQ(image->height(), c.height) << c.index;
  }
}

// The calibration tool shows this picture beside "as shown in the image": a
// drawing (the sheet, its dark target strip, the scanner), not a block of
// the dialog's own colour.
TEST_F(ModuleBase, CalibrationPictureIsADrawing) {
  KHScannerQTModule module;
  std::unique_ptr<QPixmap> picture(module.getImage(5));
  ASSERT_NE(picture, nullptr);
  const QImage image = picture->toImage();
  const QRgb window = QApplication::palette().color(QPalette::Window).rgb();
  std::set<QRgb> colours;
  int windowPixels = 0;
  int whitePixels = 0;
  int darkPixels = 0;
  int pixels = 0;
  // Every fourth pixel in both directions is enough: for the 772 x 772 picture that makes 193 x
  // 193 = 37249 samples.
  for (int y = 0; y < image.height(); y += 4) {
    for (int x = 0; x < image.width(); x += 4) {
      // Forcing the alpha to opaque makes the comparison with the window colour depend on red,
      // green and blue alone.
      const QRgb pixel = image.pixel(x, y) | 0xFF000000u;
      colours.insert(pixel);
      ++pixels;
      if (pixel == (window | 0xFF000000u)) ++windowPixels;
      if (qGray(pixel) > 250) ++whitePixels;
      if (qGray(pixel) < 40) ++darkPixels;
    }
  }
  // With 37249 samples the limits are fewer than 3724 in the window colour and more than 1862 each
  // of near white and near black. A flat block fails the first check, having one colour where at
  // least nine are needed.
  EXPECT_GT(colours.size(), 8u);
  EXPECT_LT(windowPixels, pixels / 10);
  EXPECT_GT(whitePixels, pixels / 20);
  EXPECT_GT(darkPixels, pixels / 20);
}

TEST_F(ModuleBase, NamesAndInterfaces) {
  KHScannerQTModule module;
  EXPECT_EQ(module.getModelCode(), QStringLiteral("DUNE9X"));
  EXPECT_EQ(module.getSupportedModels(), QStringList{QStringLiteral("DUNE9X")});
  EXPECT_EQ(module.getDisplayName(), QStringLiteral("Kestrelon Duneskipper 9X"));
  EXPECT_EQ(module.getCfgPanelTabName(5), QStringLiteral("&DUNE9X"));
  EXPECT_EQ(module.getDocPanelTabName(0), QStringLiteral("&DUNE9X"));
  EXPECT_EQ(module.getModuleType(), 1);
  EXPECT_TRUE(module.getHeaderStyleSheet().contains(QStringLiteral("url(:/images/QKConnectorKestrelon.png)")));
  // The index is not tied to a panel count: 3 gives the configuration panel, while the
  // documentation panel below is null even for 0.
  EXPECT_NE(module.getCfgPanelUI(3), nullptr);
  EXPECT_EQ(module.getCfgPanelUI(3)->objectName(), QStringLiteral("layoutWidget"));
  EXPECT_EQ(module.getDocPanelUI(0), nullptr);
  // The casts start from a plain QObject pointer, so they succeed only through the interfaces the
  // class declares to Qt's meta-object system. Comparing with static_cast also proves that each
  // cast lands on the right base subobject.
  QObject* object = &module;
  EXPECT_EQ(qobject_cast<IKesModuleBase*>(object), static_cast<IKesModuleBase*>(&module));
  EXPECT_EQ(qobject_cast<IKesModuleScanner*>(object), static_cast<IKesModuleScanner*>(&module));
  EXPECT_EQ(qobject_cast<IKesModuleDocPanel*>(object), static_cast<IKesModuleDocPanel*>(&module));
  EXPECT_EQ(qobject_cast<IKesModuleCfgPanel*>(object), static_cast<IKesModuleCfgPanel*>(&module));
  // Looks the interface up by its identifier string, the key qobject_cast itself uses for an
  // interface.
  EXPECT_NE(module.qt_metacast(IKesModuleCfgPanel_iid), nullptr);
}

TEST_F(ModuleBase, TranslateStringUsesTheModuleContext) {
  PageManagerTranslations().Unload();
  KHScannerQTModule module;  // loads for the system locale
  // The constructor has just loaded the system locale's catalogue; it is dropped so that the
  // result does not depend on the machine running the test.
  PageManagerTranslations().Unload();
  PageManagerTranslations().LoadTranslations(QStringLiteral("en_US"));
  // The source text says "blue" and the en_US catalogue says "green", so the ending shows that the
  // catalogue was used and the source not merely returned.
  EXPECT_TRUE(module
                  .translateString(QStringLiteral("The scanner needs to be calibrated.\nThe calibration process has "
                                                  "started automatically.\nCalibration is finished when the status "
                                                  "light is blue."))
                  .endsWith(QStringLiteral("green.")));
  // A text without an entry comes back unchanged.
  EXPECT_EQ(module.translateString(QStringLiteral("not in any catalogue")), QStringLiteral("not in any catalogue"));
}

// Whatever a failure shows through the plug-in reaches a French user in
// French: every error text of the adapter and the driver, every calibration
// status text, and texts as the driver gives them (its advice ends with a line
// feed the catalogue's entry has not).
TEST_F(ModuleBase, EveryFailureTextIsFrenchAsTheDriverGivesIt) {
  PageManagerTranslations().Unload();
  KHScannerQTModule module;
  PageManagerTranslations().Unload();
  PageManagerTranslations().LoadTranslations(QStringLiteral("fr_FR"));
  std::vector<std::string> texts;
  // Both ranges exclude their end: codes 0 to 0xFF and 0x8000 to 0x80FF are asked for.
  for (const auto& range : {std::pair{0, 0x100}, std::pair{0x8000, 0x8100}}) {
    for (lld::LLDError error = range.first; error < range.second; ++error) {
      texts.emplace_back(lld::GetOEMErrorText(error));
      // ModuleErrorText gives null for a code it has no text for, and a std::string must not be
      // built from null.
      if (const char* text = lld::ModuleErrorText(error)) texts.emplace_back(text);
    }
  }
  for (std::uint32_t code = 0; code <= 8; ++code) {
    lld::CalibrationReport report;
    report.code = code;
    // Asks for the advice as well, so that its text can be collected along with the status.
    report.errorAdvice = true;
    const std::string xml = lld::BuildCalibrationStatusXml(report);
    for (const char* element : {"StatusText", "ErrMessageText"}) {
      const std::string open = std::string("<") + element + ">";
      const std::size_t start = xml.find(open);
      // A report need not hold both elements; one that is absent adds nothing to the list.
      if (start == std::string::npos) continue;
      const std::size_t end = xml.find(std::string("</") + element + ">", start);
      // Cuts out what lies between the tags. For "<StatusText>Busy</StatusText>" start is 0, the
      // opening tag is 12 long and end is 16, so four characters from position 12 are taken.
      texts.push_back(xml.substr(start + open.size(), end - start - open.size()));
    }
  }
  for (const std::string& text : texts) {
    const QString shown = module.translateString(QString::fromStdString(text));
    // An untranslated text comes back as it went in, so equality means the French catalogue lacks
    // an entry for it.
    EXPECT_NE(shown, QString::fromStdString(text)) << text;
    // Line feeds at the end stay where the driver put them.
    if (!text.empty() && text.back() == '\n') {
      EXPECT_TRUE(shown.endsWith(QLatin1Char('\n'))) << text;
    }
  }
  // The catalogue would outlive this module and leave later tests in French.
  PageManagerTranslations().Unload();
}

TEST_F(ModuleBase, HelpLinkEmitsTheTopicAndOtherLinksNothing) {
  KHScannerQTModule module;
  std::vector<std::pair<std::string, std::string>> topics;
  // The connection is direct, so the lambda has already run when slotOnLinkActivated returns and
  // the list can be checked at once.
  QObject::connect(&module, &KHScannerQTModule::invokeGlobalHelpTopic, [&](QString& topic, QString& subtopic) {
    topics.emplace_back(topic.toStdString(), subtopic.toStdString());
  });
  module.slotOnLinkActivated(QStringLiteral("somewhere_else"));
  EXPECT_TRUE(topics.empty());
  module.slotOnLinkActivated(QStringLiteral("panel_doc_scnr_help"));
  // Exactly one entry proves both that the known link emits once and that the unknown one before
  // it emitted nothing.
  ASSERT_EQ(topics.size(), 1u);
  EXPECT_EQ(topics[0].first, "docset_scanner_panel");
  EXPECT_EQ(topics[0].second, "Scanner_Help_CSH.htm");
}

TEST_F(ModuleBase, SetGuidFindsTheDeviceByExactClassId) {
  AddDeviceKey("0000", "{AAAA0000-0000-0000-0000-000000000001}", "Other scanner", "OTHER");
  // The wanted device is the second key, so code that simply took the first one would be caught.
  AddDeviceKey("0001", "{BBBB0000-0000-0000-0000-000000000002}", "Kestrelon Duneskipper 9X #2", "DUNE9X");
  KHScannerQTModule module;
  // Differs from the registered id only in the case of its letters, and must leave the path and
  // the name empty.
  QString wrongCase = QStringLiteral("{bbbb0000-0000-0000-0000-000000000002}");
  module.setGuid(wrongCase);
  EXPECT_EQ(module.DeviceKeyPath(), "");
  EXPECT_EQ(module.FriendlyName(), "");
  QString clsid = QStringLiteral("{BBBB0000-0000-0000-0000-000000000002}");
  module.setGuid(clsid);
  EXPECT_EQ(module.DeviceKeyPath(), std::string(kImageClassKeyPath) + "\\0001");
  EXPECT_EQ(module.FriendlyName(), "Kestrelon Duneskipper 9X #2");
  EXPECT_EQ(module.HalModel(), "DUNE9X");
  // The folder is built from the model in the device key, with a closing backslash.
  EXPECT_EQ(module.ModelFolder(), platform::known_folder_path(platform::KnownFolder::ProgramFilesX86) +
                                      "\\Kestrelon\\DUNE9X\\");
}

// The model comes from the registry and becomes part of a path, so a parent reference, either kind
// of separator, a line feed or an empty name must yield an empty folder instead of a path.
TEST_F(ModuleBase, ModelNamesThatWouldLeaveTheFolderGiveNoModelFolder) {
  const char* models[] = {"..", "a\\b", "a/b", "", "bad\nname"};
  int n = 0;
  for (const char* model : models) {
    // The keys of earlier passes are still there, so each model gets its own class id and key
    // number.
    const std::string clsid = "{CCCC0000-0000-0000-0000-00000000000" + std::to_string(n) + "}";
    AddDeviceKey("000" + std::to_string(n), clsid, "Scanner", model);
    KHScannerQTModule module;
    QString id = QString::fromStdString(clsid);
    module.setGuid(id);
    EXPECT_EQ(module.ModelFolder(), "") << model;
    ++n;
  }
}

TEST_F(ModuleBase, CombineWithNeedsANonEmptyValue) {
  AddDeviceKey("0000", "{DDDD0000-0000-0000-0000-000000000001}", "A", "DUNE9X");
  // The value does not exist yet; a missing value counts the same as the empty one set below.
  EXPECT_FALSE(HasCombineWith("{DDDD0000-0000-0000-0000-000000000001}"));
  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
                .open(std::string(kImageClassKeyPath) + "\\0000", platform::kKeyAllAccess, key),
            platform::kErrorSuccess);
  key.set_string("CombineWith", "");
  EXPECT_FALSE(HasCombineWith("{DDDD0000-0000-0000-0000-000000000001}"));
  key.set_string("CombineWith", "DUNE9Y");
  EXPECT_TRUE(HasCombineWith("{DDDD0000-0000-0000-0000-000000000001}"));
  // No key carries this id, so the value set for the other device must not be found.
  EXPECT_FALSE(HasCombineWith("{DDDD0000-0000-0000-0000-000000000002}"));
}

// The suffix is cut only where a space stands before the "#" and a name remains in front:
// "Kestrelon Duneskipper 9X #2" loses " #2", while "#2 scanner" and "A#2" stay whole.
TEST_F(ModuleBase, NotAskingKeyDropsTheUnitSuffix) {
  struct Case {
    const char* friendlyName;
    const char* key;
  } cases[] = {
      {"Kestrelon Duneskipper 9X #2", "Software\\Kestrelon\\FWUpdater\\Kestrelon Duneskipper 9X"},
      {"#2 scanner", "Software\\Kestrelon\\FWUpdater\\#2 scanner"},
      {"A#2", "Software\\Kestrelon\\FWUpdater\\A#2"},
      {"Plain", "Software\\Kestrelon\\FWUpdater\\Plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(NotAskingKeyPath(c.friendlyName), c.key) << c.friendlyName;
}

TEST_F(ModuleBase, NotAskingRoundTripsThroughTheUserHive) {
  AddDeviceKey("0000", "{EEEE0000-0000-0000-0000-000000000001}", "Kestrelon Duneskipper 9X #3", "DUNE9X");
  KHScannerQTModule module;
  QString clsid = QStringLiteral("{EEEE0000-0000-0000-0000-000000000001}");
  module.setGuid(clsid);
  // Nothing has been stored yet, and the default is to ask.
  EXPECT_TRUE(module.shouldAskFWUpdate());
  module.setNotAsking(2);
  EXPECT_FALSE(module.shouldAskFWUpdate());
  // The device is called "... 9X #3" but the value is read back under the name without its suffix,
  // so units of one model share the choice.
  EXPECT_EQ(ReadNotAsking("Kestrelon Duneskipper 9X"), 2u);
  // 1 turns the question back on; 2 had turned it off.
  module.setNotAsking(1);
  EXPECT_TRUE(module.shouldAskFWUpdate());
}

// The second box gets two spaces for each digit its maximum is shorter than the first's: 4320
// against 60 is two digits, so four spaces; 99 against 9 is one digit, so two. Equal lengths, or a
// longer second maximum, give no prefix.
TEST_F(ModuleBase, AlignSpinBoxPrefixes) {
  struct Case {
    int firstMaximum;
    int secondMaximum;
    const char* prefix;
  } cases[] = {
      {4320, 60, "    "}, {60, 60, ""}, {60, 4320, ""}, {99, 9, "  "}, {2147483647, 9, "                  "},
  };
  KHScannerQTModule module;
  for (const Case& c : cases) {
    QSpinBox first;
    QSpinBox second;
    first.setMaximum(c.firstMaximum);
    second.setMaximum(c.secondMaximum);
    module.AlignSpinBoxPrefixes(&first, &second);
    EXPECT_EQ(second.prefix(), QString::fromLatin1(c.prefix)) << c.firstMaximum << " / " << c.secondMaximum;
  }
  // Passes by not crashing: null boxes must be tolerated.
  module.AlignSpinBoxPrefixes(nullptr, nullptr);
}

TEST_F(ModuleBase, SendHALControlWithoutHalOrOutputSlot) {
  KHScannerQTModule module;
  // Without a HAL the call returns this error and does not touch the null arguments.
  EXPECT_EQ(module.SendHALControl(hal::MRVHAL_CC_INFO, nullptr, nullptr, nullptr, nullptr), platform::E_NOINTERFACE);

  auto script = std::make_shared<FakeHalScript>();
  script->Answer(hal::MRVHAL_CC_GET_SUPPORTED, {platform::S_OK, "<Scanner/>", std::nullopt});
  script->Answer(hal::MRVHAL_CC_STATUS, {170, std::nullopt, 5u});
  FakeHalRegistration registration(script);
  platform::ComPtr<hal::IMRVHAL> fake = registration.Create();
  ASSERT_TRUE(fake);
  module.setModule_Instance(fake.get());
  // Leaves only the two calls below in the record, whatever handing over the HAL may have added.
  script->ClearCalls();
  // The answer nobody asked for is freed (the sanitizer lane sees a leak otherwise).
  EXPECT_EQ(module.SendHALControl(hal::MRVHAL_CC_GET_SUPPORTED, nullptr, nullptr, nullptr, nullptr), platform::S_OK);
  platform::VARIANT out;
  platform::VariantInit(&out);
  // The HAL's own code, 170, comes back unchanged, and the number beside it is delivered although
  // the call did not succeed.
  EXPECT_EQ(module.SendHALControl(hal::MRVHAL_CC_STATUS, nullptr, nullptr, nullptr, &out), 170);
  EXPECT_EQ(out.ulVal, 5u);
  const std::vector<testing::FakeHalCall> calls = script->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].xmlOutGiven);  // a local slot stands in
  EXPECT_TRUE(calls[0].xmlInNull);
}

TEST_F(ModuleBase, SetModuleInstanceTakesOnlyAHal) {
  KHScannerQTModule module;
  auto script = std::make_shared<FakeHalScript>();
  FakeHalRegistration registration(script);
  platform::ComPtr<hal::IMRVHAL> fake = registration.Create();
  module.setModule_Instance(fake.get());
  EXPECT_EQ(module.Hal(), fake.get());
  // Null clears the HAL that was set before; it does not leave the old one in place.
  module.setModule_Instance(nullptr);
  EXPECT_EQ(module.Hal(), nullptr);
}

// A filtered administrator is what separates the two methods: a member of the group, but without
// the rights at the moment, so IsUserAdmin is false and IsUserInAdminGroup true.
TEST_F(ModuleBase, AdministratorTestsReadTheMachineSetting) {
  struct Case {
    UserRights rights;
    bool admin;
    bool inGroup;
  } cases[] = {
      {UserRights::kAdmin, true, true},
      {UserRights::kFilteredAdmin, false, true},
      {UserRights::kUser, false, false},
  };
  KHScannerQTModule module;
  for (const Case& c : cases) {
    // The module was built before the loop, so its answers must follow the setting on each call
    // and not be kept from construction.
    SetUserRights(platform::current_user_name(), c.rights);
    EXPECT_EQ(module.IsUserAdmin(), c.admin);
    EXPECT_EQ(module.IsUserInAdminGroup(), c.inGroup);
  }
}

TEST_F(ModuleBase, PanelReportsShowHideAndResize) {
  QWidget window;
  // The window is the parent and deletes the panel, so there is no delete here.
  auto* panel = new KHPanel(&window);
  std::vector<std::string> seen;
  QObject::connect(panel, &KHPanel::shown, [&] { seen.push_back("shown"); });
  QObject::connect(panel, &KHPanel::hidden, [&] { seen.push_back("hidden"); });
  QObject::connect(panel, &KHPanel::viewChanged, [&](bool visible) { seen.push_back(visible ? "view 1" : "view 0"); });
  QObject::connect(panel, &KHPanel::resized, [&] { seen.push_back("resized"); });
  struct Step {
    const char* name;
    std::function<void()> action;
    std::vector<std::string> expected;
  };
  // Each step starts from the state the one before it left, so their order is part of the test. Qt
  // holds back the resize event of a hidden widget until it is shown, which is why "resized" comes
  // ahead of "shown" in the second step and is missing when the window returns at the same size.
  const Step steps[] = {
      {"resize while hidden waits for the show", [&] { panel->resize(100, 50); }, {}},
      {"window shown", [&] { window.show(); }, {"resized", "shown", "view 1"}},
      {"resize while shown", [&] { panel->resize(120, 60); }, {"resized"}},
      {"same size again", [&] { panel->resize(120, 60); }, {}},
      {"window hidden", [&] { window.hide(); }, {"hidden", "view 0"}},
      {"window shown again", [&] { window.show(); }, {"shown", "view 1"}},
      {"panel hidden alone", [&] { panel->hide(); }, {"hidden", "view 0"}},
      {"hiding the window leaves a hidden panel quiet", [&] { window.hide(); }, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Clearing before the action lets each step list only its own signals, and an empty list
    // proves silence.
    seen.clear();
    step.action();
    EXPECT_EQ(seen, step.expected);
  }
}

}  // namespace
}  // namespace settings_ui
