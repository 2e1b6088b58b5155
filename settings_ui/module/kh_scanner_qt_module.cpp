// KHScannerQTModule: construction, images, texts and the page dispatch.
#include "settings_ui/module/kh_scanner_qt_module.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QLayout>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "settings_ui/module/kh_panel.h"
#include "settings_ui/module/translation_loader.h"
#include "ui_apps_config.h"
#include "ui_config_panel.h"

namespace settings_ui {

namespace {

const char* ModuleImagePath(uint index) {
  switch (index) {
    case 0:
      return ":/images/DUNE9X.png";
    case 3:
      return ":/images/QKConnectorKestrelon.png";
    case 4:
      return ":/images/QKLogoKestrelon.png";
    case 5:
      return ":/images/CalibrateDUNE9X.png";
    default:
      return nullptr;
  }
}

// Lays the page's form out on the page, so the page takes the size the
// form's texts need in the language shown.
void LayOutForm(QWidget* page, QWidget* form) {
  if (form == nullptr) return;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(form);
  page->adjustSize();
}

}  // namespace

KHScannerQTModule::KHScannerQTModule() {
  PageManagerTranslations().LoadTranslations();
  m_pPanel = new KHPanel(this);
  BuildDeviceForm(m_pPanel);
  InitVars();
}

KHScannerQTModule::KHScannerQTModule(void* connector, QWidget* parent, void* user, int pageId,
                                     ChangedCallback callback)
    : CKHScannerQTModuleBase(connector, parent, user, pageId, callback) {
  PageManagerTranslations().LoadTranslations();
  if (pageId == kDevicePage) BuildDeviceForm(this);
  if (pageId == kAppsPage) BuildAppsForm();
  LayOutForm(this, m_pDeviceForm != nullptr ? m_pDeviceForm : m_pAppsForm != nullptr ? m_pAppsForm : DriversForm());
  InitVars();
}

KHScannerQTModule::~KHScannerQTModule() { PageManagerTranslations().EndLoadedPeriod(); }

void KHScannerQTModule::InitVars() {
  m_strModelCode = QStringLiteral("DUNE9X");
  m_strPanelTabName = QStringLiteral("&") + m_strModelCode;
  m_strDisplayName = QStringLiteral("Kestrelon Duneskipper 9X");
  m_strHalClsid.clear();
  m_strHeaderStyleSheet = QStringLiteral(
      "border-bottom: 2px solid #120536; "
      "background-color: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #5636A8, stop:1 #150642); "
      "background-image: url(:/images/QKConnectorKestrelon.png); "
      "background-repeat: no-repeat; background-position: top left;");
  const QDir fonts(QStringLiteral(":/fonts"));
  for (const QString& file : fonts.entryList(QDir::Files, QDir::Unsorted)) {
    QFontDatabase::addApplicationFont(fonts.filePath(file));
  }
  m_strFontFamily = QFont().family();
}

void KHScannerQTModule::BuildDeviceForm(QWidget* host) {
  m_pDeviceUi = std::make_unique<Ui::KHScannerQTModuleConfigPanel>();
  m_pDeviceForm = new QWidget(host);
  m_pDeviceUi->setupUi(m_pDeviceForm);
  // The style's own pictures of applying and of going back, which say what
  // the icon-only buttons do (and follow the desktop's icon theme).
  m_pDeviceUi->m_btnScnrCfgOffTimeoutSet->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
  m_pDeviceUi->m_btnScnrCfgOffTimeoutReset->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  m_pDeviceForm->adjustSize();
  // Connected to this form's own widgets only: a search by name over every
  // slot would warn about the other pages' slots on each page opened.
  connect(m_pDeviceUi->m_btnScnrCfgOffTimeoutSet, &QPushButton::clicked, this,
          &KHScannerQTModule::on_m_btnScnrCfgOffTimeoutSet_clicked);
  connect(m_pDeviceUi->m_btnScnrCfgOffTimeoutReset, &QPushButton::clicked, this,
          &KHScannerQTModule::on_m_btnScnrCfgOffTimeoutReset_clicked);
  connect(m_pDeviceUi->m_pushButtonCalibrate, &QPushButton::clicked, this,
          &KHScannerQTModule::on_m_pushButtonCalibrate_clicked);
}

void KHScannerQTModule::BuildAppsForm() {
  m_pAppsUi = std::make_unique<Ui::AppsConfig>();
  m_pAppsForm = new QWidget(this);
  m_pAppsUi->setupUi(m_pAppsForm);
  m_pAppsForm->adjustSize();
  connect(m_pAppsUi->m_chkSwiftstrt, &QCheckBox::stateChanged, this,
          &KHScannerQTModule::on_m_chkSwiftstrt_stateChanged);
}

QPixmap* KHScannerQTModule::getImage(uint index) const {
  if (const char* path = ModuleImagePath(index)) return new QPixmap(QString::fromLatin1(path));
  return CKHScannerQTModuleBase::getImage(index);
}

void KHScannerQTModule::notifyChanged() { GetScannerInfo(); }

QString KHScannerQTModule::translateString(QString text) {
  const QString whole = QCoreApplication::translate("KHScannerQTModule", text.toUtf8().constData());
  if (whole != text) return whole;
  // The driver ends some texts with line feeds its catalogue entries do not
  // have: the text is looked up without them and keeps them.
  qsizetype end = text.size();
  while (end > 0 && text.at(end - 1).isSpace()) --end;
  if (end == 0 || end == text.size()) return whole;
  const QString core = text.left(end);
  const QString translated = QCoreApplication::translate("KHScannerQTModule", core.toUtf8().constData());
  return translated == core ? whole : translated + text.mid(end);
}

QWidget* KHScannerQTModule::getCfgPanelUI(uint) const {
  return m_pDeviceUi ? m_pDeviceUi->layoutWidget : nullptr;
}

void KHScannerQTModule::OnHalChanged() {
  if (m_pDeviceUi) GetScannerInfo();
}

void KHScannerQTModule::AdjustToContents() {
  // A combo box announces its new contents only on a timer, and layouts of
  // widgets never shown hear of no change: every size is asked anew.
  for (QWidget* child : findChildren<QWidget*>()) child->updateGeometry();
  for (QLayout* childLayout : findChildren<QLayout*>()) childLayout->invalidate();
  adjustSize();
}

void KHScannerQTModule::InitControls() {
  if (m_pAppsUi) UpdateAppsSettings();
  if (DriversForm() != nullptr) UpdateDriverSettings();
}

int KHScannerQTModule::ApplyChanges() {
  if (!m_bChanged) return 1;
  if (m_nPageId == kDevicePage) return 1;
  if (m_nPageId == kAppsPage) return ApplyAppsSettings();
  return ApplyDriverSettings();
}

void KHScannerQTModule::slotOnLinkActivated(QString link) {
  KES_LOG_INFO("link = %s", qUtf8Printable(link));
  if (link == QLatin1String("panel_doc_scnr_help")) {
    QString topic = QStringLiteral("docset_scanner_panel");
    QString subtopic = QStringLiteral("Scanner_Help_CSH.htm");
    emit invokeGlobalHelpTopic(topic, subtopic);
    return;
  }
  KES_LOG_WARN("There is no handler implemented for the link \"%s\".", qUtf8Printable(link));
}

}  // namespace settings_ui
