// Every page in every language its catalogues hold: each visible label,
// button, box and value shows its whole text, every text a user reads is in
// the language's catalogue and shows translated, and so do the boxes the
// pages raise.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTranslator>

#include <algorithm>
#include <map>
#include <span>

#include "hal/interface/mrvhal_codes.h"
#include "platform/files/known_folders.h"
#include "settings_ui/module/admin_rights.h"
#include "settings_ui/module/kh_scanner_qt_module.h"
#include "settings_ui/module/translation_loader.h"
#include "settings_ui/testing/fake_mrvhal.h"
#include "settings_ui/tests/qt_page_test.h"
#include "settings_ui/tests/text_fit.h"

namespace settings_ui {
namespace {

using testing::FakeHalRegistration;
using testing::FakeHalScript;

constexpr const char* kClsid = "{33334444-5555-6666-7777-888899990000}";
// The emulated scanner's answers, a data source of unknown version included.
constexpr const char* kInfo =
    "<MRVScanner><SerialNumber>D9XEMU00001</SerialNumber><DriverVersion>1, 0, 0, 1</DriverVersion>"
    "<FirmwareVersion>1.00</FirmwareVersion><TWAINDSVersion>X, X, X, X</TWAINDSVersion>"
    "<PowerOffTimeout>0</PowerOffTimeout></MRVScanner>";
constexpr const char* kSettings =
    "<Scanner><HardwareSettings><OffTimeout><Range><Value Minimum=\"0\" Maximum=\"4320\" Step=\"1\" "
    "Default=\"0\">0</Value></Range></OffTimeout></HardwareSettings></Scanner>";

// The languages of each catalogue; English is the source language.
const char* const kModelLanguages[] = {"en", "fr"};
const char* const kDriverLanguages[] = {"en", "fr", "de", "es", "it", "pt", "ru"};
// The contexts the pages translate in.
const char* const kContexts[] = {"KHScannerQTModuleConfigPanel", "AppsConfig", "DriversConfig", "KHScannerQTModule",
                                 "CKHScannerQTModuleBase", "QPlatformTheme"};

// Every text a user reads on the page's visible widgets, by widget: its text
// (not the scanner's values), its tool tip and accessible name, a spin box's
// suffix and special text and a combo box's items.
std::map<QString, std::vector<QString>> UserTexts(const QWidget* page) {
  std::map<QString, std::vector<QString>> texts;
  for (const QWidget* widget : page->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(page)) continue;
    std::vector<QString>& list = texts[widget->objectName()];
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
      if (!widget->objectName().endsWith(QLatin1String("Val"))) list.push_back(label->text());
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
      list.push_back(button->text());
    } else if (const auto* spin = qobject_cast<const QSpinBox*>(widget)) {
      list.push_back(spin->suffix());
      list.push_back(spin->specialValueText());
    } else if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
      for (int i = 0; i < combo->count(); ++i) list.push_back(combo->itemText(i));
    }
    list.push_back(widget->toolTip());
    // What a screen reader says for it.
    list.push_back(widget->accessibleName());
    std::erase_if(list, [](const QString& text) { return text.trimmed().isEmpty(); });
    if (list.empty()) texts.erase(widget->objectName());
  }
  return texts;
}

class PageTexts : public testing::QtPageTest {
 protected:
  void SetUp() override {
    QtPageTest::SetUp();
    AddDeviceKey("0000", kClsid, "Kestrelon Duneskipper 9X", "DUNE9X");
    m_Script = std::make_shared<FakeHalScript>();
    m_Script->Answer(hal::MRVHAL_CC_INFO, {platform::S_OK, kInfo, {}});
    m_Script->Answer(hal::MRVHAL_CC_GET_SUPPORTED, {platform::S_OK, kSettings, {}});
    m_Script->Answer(hal::MRVHAL_CC_GET_CURRENT, {platform::S_OK, kSettings, {}});
    m_Registration = std::make_unique<FakeHalRegistration>(m_Script);
  }
  void TearDown() override {
    m_Host.reset();
    PageManagerTranslations().Unload();
    PageManagerTranslations().SetLetters(QLatin1String(kShippedLanguageLetters));
    m_Registration.reset();
    QtPageTest::TearDown();
  }

  // The page as the property sheet opens it, in `language`, filled and
  // sized; the check translator holds the language's catalogue of the page.
  QWidget* Open(int pageId, const char* language) {
    m_Host.reset();
    TranslationLoader& loader = PageManagerTranslations();
    loader.Unload();
    loader.SetLetters(QLatin1String(kAllLanguageLetters));
    loader.LoadTranslations(QString::fromLatin1(language) + QStringLiteral("_XX"));
    const QString catalogue = pageId == kDriverPage ? QStringLiteral(":/translations/mrvdriverconfigui_")
                                                    : QStringLiteral(":/translations/scannerqk_");
    m_Catalogue = std::make_unique<QTranslator>();
    EXPECT_TRUE(m_Catalogue->load(catalogue + QLatin1String(language))) << language;
    // A child of the sheet's window, as in the property sheet.
    m_Host = std::make_unique<QWidget>();
    m_Page = new KHScannerQTModule(nullptr, m_Host.get(), nullptr, pageId, nullptr);
    QString clsid = QString::fromLatin1(kClsid);
    m_Page->setGuid(clsid);
    platform::ComPtr<hal::IMRVHAL> hal = m_Registration->Create();
    m_Page->setModule_Instance(hal.get());
    testing::AnswerModals([&] { m_Page->InitControls(); });
    m_Page->AdjustToContents();
    m_Host->resize(m_Page->size());
    m_Host->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(m_Host.get()));
    return m_Page;
  }

  // The catalogue's translation of an English text in any of the pages'
  // contexts; empty when the catalogue lacks it.
  QString Catalogued(const QString& source) const {
    for (const char* context : kContexts) {
      const QString text = m_Catalogue->translate(context, source.toUtf8().constData());
      if (!text.isEmpty()) return text;
    }
    return {};
  }

  // What a text shows as in `language`: English shows its source.
  QString Expected(const char* source, const char* language) const {
    return std::string(language) == "en" ? QString::fromUtf8(source) : Catalogued(QString::fromUtf8(source));
  }

  // Every text of the page in `language` is its English text's translation.
  void ExpectTranslated(const std::map<QString, std::vector<QString>>& english,
                        const std::map<QString, std::vector<QString>>& shown, const char* language) {
    EXPECT_EQ(english.size(), shown.size()) << language;
    for (const auto& [name, sources] : english) {
      const auto found = shown.find(name);
      ASSERT_NE(found, shown.end()) << name.toStdString();
      ASSERT_EQ(found->second.size(), sources.size()) << name.toStdString();
      for (std::size_t i = 0; i < sources.size(); ++i) {
        const QString expected = Catalogued(sources[i]);
        EXPECT_FALSE(expected.isEmpty()) << language << ": " << name.toStdString() << " \""
                                         << sources[i].toStdString() << "\" is not in the catalogue";
        if (!expected.isEmpty()) {
          EXPECT_EQ(found->second[i], expected) << language << ": " << name.toStdString();
        }
      }
    }
  }

  void CheckPage(int pageId, std::span<const char* const> languages) {
    std::map<QString, std::vector<QString>> english;
    for (const char* language : languages) {
      SCOPED_TRACE(language);
      QWidget* page = Open(pageId, language);
      for (const std::string& clipped : testing::ClippedTexts(page)) ADD_FAILURE() << language << ": " << clipped;
      // The header lines beside the section titles show, not squeezed away.
      for (const QFrame* line : page->findChildren<QFrame*>()) {
        if (line->frameShape() != QFrame::HLine || !line->isVisibleTo(page)) continue;
        EXPECT_GE(line->width(), 40) << language << ": " << line->objectName().toStdString();
      }
      if (english.empty()) {
        english = UserTexts(page);
        EXPECT_FALSE(english.empty());
      } else {
        ExpectTranslated(english, UserTexts(page), language);
      }
    }
  }

  std::shared_ptr<FakeHalScript> m_Script;
  std::unique_ptr<FakeHalRegistration> m_Registration;
  std::unique_ptr<QTranslator> m_Catalogue;
  std::unique_ptr<QWidget> m_Host;
  KHScannerQTModule* m_Page = nullptr;  // owned by m_Host
};

TEST_F(PageTexts, DevicePageShowsTheScannerWholeInEveryLanguage) {
  CheckPage(kDevicePage, kModelLanguages);
  for (const char* language : kModelLanguages) {
    SCOPED_TRACE(language);
    QWidget* page = Open(kDevicePage, language);
    const std::pair<const char*, const char*> values[] = {
        {"m_panelCfgAboutSerNumVal", "D9XEMU00001"},
        {"m_panelCfgAboutFwVersionVal", "1.00"},
        {"m_panelCfgAboutDrvVersionVal", "1, 0, 0, 1"},
        // No data source version known: the driver's own shows.
        {"m_panelCfgAboutTwainVersionVal", "1, 0, 0, 1"},
    };
    for (const auto& [name, value] : values) {
      auto* label = page->findChild<QLabel*>(QLatin1String(name));
      ASSERT_NE(label, nullptr) << name;
      EXPECT_EQ(label->text(), QLatin1String(value)) << name;
    }
  }
}

TEST_F(PageTexts, AppsPageInEveryLanguage) { CheckPage(kAppsPage, kModelLanguages); }

TEST_F(PageTexts, DriverPageInEveryLanguageForEveryUser) {
  for (const UserRights rights : {UserRights::kAdmin, UserRights::kUser}) {
    SCOPED_TRACE(static_cast<int>(rights));
    SetUserRights(platform::current_user_name(), rights);
    CheckPage(kDriverPage, kDriverLanguages);
  }
}

// The boxes the pages raise speak the page's language.
TEST_F(PageTexts, BoxesInEveryLanguage) {
  SetUserRights(platform::current_user_name(), UserRights::kAdmin);
  m_Script->Answer(hal::MRVHAL_CC_SET_CURRENT, {hal::kHalBusy, std::nullopt, {}});
  for (const char* language : kModelLanguages) {
    SCOPED_TRACE(language);
    QWidget* page = Open(kDevicePage, language);
    auto* set = page->findChild<QPushButton*>(QStringLiteral("m_btnScnrCfgOffTimeoutSet"));
    ASSERT_NE(set, nullptr);
    const std::vector<testing::ModalSeen> boxes = testing::AnswerModals([&] { set->click(); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, Expected("Error Occurred", language));
    EXPECT_EQ(boxes[0].text, Expected("The scanner is in use by another application.", language));
    EXPECT_EQ(boxes[0].buttons, std::vector<QString>{Expected("OK", language)});
  }
  for (const char* language : kDriverLanguages) {
    SCOPED_TRACE(language);
    QWidget* page = Open(kDriverPage, language);
    auto* wia = page->findChild<QCheckBox*>(QStringLiteral("m_chkDriversWIA1"));
    ASSERT_NE(wia, nullptr);
    const std::vector<testing::ModalSeen> boxes =
        testing::AnswerModals([&] { wia->setChecked(!wia->isChecked()); }, QMessageBox::No);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, Expected("Attention!", language));
    EXPECT_EQ(boxes[0].text, Expected("This will change WIA driver behaviour. Do you want to continue?", language));
    std::vector<QString> buttons = boxes[0].buttons;
    std::sort(buttons.begin(), buttons.end());
    std::vector<QString> expected{Expected("&Yes", language), Expected("&No", language)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(buttons, expected);
    EXPECT_FALSE(boxes[0].title.isEmpty());
  }
}

// A page whose filling call finds the scanner not answering says so in the
// page's language, in a note that leaves the sheet working.
TEST_F(PageTexts, NotAnsweringNotesInEveryLanguage) {
  m_Script->Answer(hal::MRVHAL_CC_GET_SUPPORTED, {platform::RPC_E_TIMEOUT, std::nullopt, {}});
  for (const int pageId : {kDevicePage, kDriverPage}) {
    for (const char* language : kModelLanguages) {
      SCOPED_TRACE(std::to_string(pageId) + " " + language);
      Open(pageId, language);
      // The note's texts are the model pages' on every page.
      QTranslator model;
      ASSERT_TRUE(model.load(QStringLiteral(":/translations/scannerqk_") + QLatin1String(language)));
      const auto expected = [&](const char* source) {
        const QString text = model.translate("KHScannerQTModule", source);
        return text.isEmpty() ? QString::fromUtf8(source) : text;
      };
      QMessageBox* note = m_Page->NotAnsweringBox();
      ASSERT_NE(note, nullptr);
      EXPECT_TRUE(note->isVisible());
      EXPECT_FALSE(note->isModal());
      EXPECT_EQ(note->text(), expected("The scanner is not answering."));
      EXPECT_EQ(note->windowTitle(), expected("Error Occurred"));
      if (std::string(language) != "en") {
        EXPECT_NE(note->text(), QStringLiteral("The scanner is not answering."));
      }
      for (const std::string& clipped : testing::ClippedTexts(note)) ADD_FAILURE() << clipped;
    }
  }
}

}  // namespace
}  // namespace settings_ui
