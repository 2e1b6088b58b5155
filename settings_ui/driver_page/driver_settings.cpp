// The driver settings page: HWProps.ini options, presets, administrator
// rules and the WIA 1.0 confirmation.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFontMetrics>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>

#include "common/xml/msxml6_store_stl.h"
#include "hal/interface/mrvhal_codes.h"
#include "settings_ui/driver_page/hwprops.h"
#include "settings_ui/driver_page/presets.h"
#include "settings_ui/module/device_key.h"
#include "settings_ui/module/hal_call_off_ui.h"
#include "settings_ui/module/module_base.h"
#include "settings_ui/module/module_names.h"
#include "ui_drivers_config.h"

namespace settings_ui {

namespace {

// The most of a preset name the box shows, in average characters.
constexpr int kPresetNameShownChars = 40;

// The box's own size hint leaves some styles a few pixels short of the
// longest item at large fonts: it is made as wide as the style says that
// item needs, with a character to spare.
void FitProfileBox(QComboBox& box) {
  // Measures the texts as the box shows them, so it has to run after the list is filled. The
  // minimum width only grows: a later fill with shorter names keeps the wider box.
  const QFontMetrics metrics = box.fontMetrics();
  int widest = 0;
  for (int index = 0; index < box.count(); ++index) widest = std::max(widest, metrics.horizontalAdvance(box.itemText(index)));
  QStyleOptionComboBox option;
  option.initFrom(&box);
  const QSize needed =
      box.style()->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(widest + metrics.averageCharWidth(), metrics.height()), &box);
  box.setMinimumWidth(std::max(box.minimumWidth(), needed.width()));
}

// UpdateDriverSettings fills the box with these translated texts and ApplyDriverSettings
// recognises the fixed items by comparing with them, so both must use the same context and source
// text.
QString BaseText(const char* text) { return QCoreApplication::translate("CKHScannerQTModuleBase", text); }

// Matches an Item at any depth, but only one that has both attributes.
constexpr const char* kMediaSensorXPath = "/.//Item[@Name=\"Sensor\"][@Type=\"Media\"]";

}  // namespace

// setupUi has to run first, because it creates the widgets that the connections and the
// administrator rules use.
void CKHScannerQTModuleBase::BuildDriversForm() {
  m_pDriversUi = std::make_unique<Ui::DriversConfig>();
  m_pDriversForm = new QWidget(this);
  m_pDriversUi->setupUi(m_pDriversForm);
  m_pDriversForm->adjustSize();
  // Connected to this form's own widgets only (see the device form).
  Ui::DriversConfig& ui = *m_pDriversUi;
  // The on_... names connect nothing here: setupUi connects slots by name only on the widget it is
  // given, a plain QWidget without these slots. A new check box therefore needs a row in this
  // table.
  const std::pair<QCheckBox*, void (CKHScannerQTModuleBase::*)(int)> boxes[] = {
      {ui.m_chkDriversDefaultWIAUI, &CKHScannerQTModuleBase::on_m_chkDriversDefaultWIAUI_stateChanged},
      {ui.m_chkDriversWIA1, &CKHScannerQTModuleBase::on_m_chkDriversWIA1_stateChanged},
      {ui.m_chkDriversTWAINAutoXfer, &CKHScannerQTModuleBase::on_m_chkDriversTWAINAutoXfer_stateChanged},
      {ui.m_chkDriversTWAINAutoClose, &CKHScannerQTModuleBase::on_m_chkDriversTWAINAutoClose_stateChanged},
      {ui.m_chkDriversTWAINForceUILess, &CKHScannerQTModuleBase::on_m_chkDriversTWAINForceUILess_stateChanged},
      {ui.m_chkDriversTWAINProfileOverrides,
       &CKHScannerQTModuleBase::on_m_chkDriversTWAINProfileOverrides_stateChanged},
      {ui.m_chkDriversTWAINEndUserCompression,
       &CKHScannerQTModuleBase::on_m_chkDriversTWAINEndUserCompression_stateChanged},
      {ui.m_chkDriversTWAINRememberCompression,
       &CKHScannerQTModuleBase::on_m_chkDriversTWAINRememberCompression_stateChanged},
      {ui.m_chkDriversTWAINFailOpenNotPresent,
       &CKHScannerQTModuleBase::on_m_chkDriversTWAINFailOpenNotPresent_stateChanged},
      {ui.m_chkDriversTWAINTopmost, &CKHScannerQTModuleBase::on_m_chkDriversTWAINTopmost_stateChanged},
      {ui.m_chkDriversTWAINUnsupportedErr, &CKHScannerQTModuleBase::on_m_chkDriversTWAINUnsupportedErr_stateChanged},
      {ui.m_chkDriversLock, &CKHScannerQTModuleBase::on_m_chkDriversLock_stateChanged},
  };
  // stateChanged also fires when code changes a box, so the setChecked calls in
  // UpdateDriverSettings reach these slots too.
  for (const auto& [box, slot] : boxes) connect(box, &QCheckBox::stateChanged, this, slot);
  connect(ui.m_cbxDriversProfile, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &CKHScannerQTModuleBase::on_m_cbxDriversProfile_currentIndexChanged);
  // Once is enough: UpdateDriverSettings disables controls but enables none, so a refresh can't
  // undo these rules. Code added there that enables a control would have to check the user's
  // rights again.
  ApplyAdministratorRules();
  // Hidden, but still listed in kTwainOptions: an update loads its value and an apply writes it
  // back as 0 or 1.
  m_pDriversUi->m_chkDriversTWAINFailOpenNotPresent->hide();
}

void CKHScannerQTModuleBase::ApplyAdministratorRules() {
  if (IsUserAdmin()) return;
  // A member of the administrators group whose process lacks the rights is told where to open the
  // window; other users are told that they need the rights.
  const QString tip =
      IsUserInAdminGroup()
          ? QCoreApplication::translate("KHScannerQTModuleConfigPanel",
                                        "This option can only be changed when the scanner properties windows are "
                                        "opened from the Windows Control Panel.")
          : QCoreApplication::translate("KHScannerQTModuleConfigPanel",
                                        "You need administrative privileges to change this setting.");
  Ui::DriversConfig& ui = *m_pDriversUi;
  QWidget* const controls[] = {ui.m_chkDriversDefaultWIAUI,
                               ui.m_chkDriversWIA1,
                               ui.m_chkDriversTWAINAutoXfer,
                               ui.m_chkDriversTWAINAutoClose,
                               ui.m_chkDriversTWAINForceUILess,
                               ui.m_chkDriversTWAINProfileOverrides,
                               ui.m_chkDriversTWAINEndUserCompression,
                               ui.m_chkDriversTWAINRememberCompression,
                               ui.m_chkDriversTWAINFailOpenNotPresent,
                               ui.m_chkDriversTWAINUnsupportedErr,
                               ui.m_chkDriversTWAINTopmost,
                               ui.m_chkDriversLock,
                               ui.m_cbxDriversProfile};
  for (QWidget* control : controls) {
    control->setEnabled(false);
    control->setToolTip(tip);
  }
}

// An empty result means there is no preset folder: UpdateDriverSettings then creates none and
// lists only the two fixed items.
QString CKHScannerQTModuleBase::PresetFolder() const {
  if (!IsPlainFileName(m_strHalModel)) return {};
  // The generic data location, so every host and the data source agree.
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Kestrelon/TWAIN/") +
         QString::fromStdString(m_strHalModel);
}

// The scanner's answer decides only about the automatic transfer box; the values come from
// HWProps.ini and the preset names from the preset folder. That is why a scanner that fails to
// answer doesn't stop the fill.
void CKHScannerQTModuleBase::UpdateDriverSettings() {
  if (!m_pDriversUi) return;
  Ui::DriversConfig& ui = *m_pDriversUi;
  // Keeps on_m_chkDriversWIA1_stateChanged from asking the user while the boxes are set from the
  // file.
  m_bFilling = true;

  platform::Bstr supported;
  const platform::HRESULT hr = SendHALControl(hal::MRVHAL_CC_GET_SUPPORTED, nullptr, supported.put(), nullptr, nullptr);
  // Leaves without touching the page again, m_bFilling included.
  if (hr == kPageGone) return;
  // The rest of the page comes from files: it fills, and says the scanner
  // did not answer.
  if (hr == platform::RPC_E_TIMEOUT) ShowNotAnswering();
  common::MSXML6StoreSTL store;
  const std::string supportedXml = supported.to_utf8().value_or(std::string());
  if (hr == platform::S_OK && store.LoadXML(supportedXml.c_str()) && store.GoToRoot()) {
    // Without a media sensor in the answer, the option stays only for a model that HasCombineWith
    // accepts.
    const bool usable = store.SelectNode(kMediaSensorXPath) || HasCombineWith(m_strHalClsid);
    ui.m_chkDriversTWAINAutoXfer->setVisible(usable);
    if (!usable) ui.m_chkDriversTWAINAutoXfer->setEnabled(false);
  } else {
    // With no usable answer the box is shown but can't be changed. Its stored value is still
    // loaded below and written back by an apply.
    ui.m_chkDriversTWAINAutoXfer->setVisible(true);
    ui.m_chkDriversTWAINAutoXfer->setEnabled(false);
  }
  // ApplyDriverSettings tests m_bVista as well, so the hidden box is written as 0.
  if (!m_bVista) ui.m_chkDriversWIA1->hide();

  HWPropsFile file(m_strModelFolder);
  // The loaded state first: setting the WIA 1.0 box below must not ask.
  m_nLoadedEmulationState = file.GetHWPropsInt("EMULATE_WIA_1_0", 0) != 0 ? 1 : 0;
  // The boxes are found by object name, so each name in kTwainOptions must match the form:
  // findChild gives null for a name it doesn't find. A value other than 0 shows as checked.
  for (const TwainOption& option : kTwainOptions) {
    auto* box = m_pDriversForm->findChild<QCheckBox*>(QLatin1String(option.checkBox));
    box->setChecked(file.GetHWPropsInt(option.key, 0) != 0);
  }

  std::string profile = file.GetHWPropsString(kDriversProfileKey, kProfileLastUsed);
  // The default above covers a missing key; this covers a key that is there with an empty value.
  if (profile.empty()) profile = kProfileLastUsed;
  const QString folder = PresetFolder();
  if (!folder.isEmpty()) QDir().mkpath(folder);

  ui.m_cbxDriversProfile->clear();
  // The two fixed items carry no item data, which is how ApplyDriverSettings tells them from
  // presets. They must stay first, since the index 0 or 1 is set below.
  ui.m_cbxDriversProfile->addItem(BaseText("Default settings"));
  ui.m_cbxDriversProfile->addItem(BaseText("Last used settings"));
  // A preset's name selects "Last used settings" for now, and the loop below moves to the preset
  // when it finds it. If the preset is gone the selection stays here, and the next apply stores
  // kProfileLastUsed in its place.
  ui.m_cbxDriversProfile->setCurrentIndex(profile == kProfileDefault ? 0 : 1);
  if (!folder.isEmpty()) {
    // A long name would widen the sheet past the screen: the box shows it
    // shortened, its tool tip and the item's data keep it whole.
    const QFontMetrics metrics = ui.m_cbxDriversProfile->fontMetrics();
    const int widest = metrics.averageCharWidth() * kPresetNameShownChars;
    // The stored profile is compared with the whole name, so a shortened one is still found.
    for (const std::string& name : ListPresets(folder.toStdString())) {
      const QString whole = QString::fromStdString(name);
      ui.m_cbxDriversProfile->addItem(metrics.elidedText(whole, Qt::ElideMiddle, widest), whole);
      ui.m_cbxDriversProfile->setItemData(ui.m_cbxDriversProfile->count() - 1, whole, Qt::ToolTipRole);
      if (name == profile) ui.m_cbxDriversProfile->setCurrentIndex(ui.m_cbxDriversProfile->count() - 1);
    }
  }
  // The fixed items have no tool tip data, so choosing one clears the tip.
  ui.m_cbxDriversProfile->setToolTip(ui.m_cbxDriversProfile->currentData(Qt::ToolTipRole).toString());
  FitProfileBox(*ui.m_cbxDriversProfile);
  m_bFilling = false;
}

// Gives 1 on every path, also when nothing was written, so the result doesn't tell whether the
// settings were saved.
int CKHScannerQTModuleBase::ApplyDriverSettings() {
  if (m_nPageId != kDriverPage || !m_pDriversUi) return 1;
  Ui::DriversConfig& ui = *m_pDriversUi;
  // A preset is taken from its item data, because the text in the box may be shortened.
  const QVariant whole = ui.m_cbxDriversProfile->currentData();
  const QString text = whole.isValid() ? whole.toString() : ui.m_cbxDriversProfile->currentText();
  std::string profile = text.toStdString();
  // The fixed items are stored as "_" and "@Last@used@", so the file stays valid when the language
  // of the window changes.
  if (text == BaseText("Default settings")) profile = kProfileDefault;
  if (text == BaseText("Last used settings")) profile = kProfileLastUsed;
  // A name the file can't hold would break it: write none of the page.
  if (!IsIniSafeText(profile)) return 1;

  // Without m_bVista this is 0 whatever the box holds, so an apply also resets a 1 left in the
  // file.
  const int emulate = ui.m_chkDriversWIA1->isChecked() && m_bVista ? 1 : 0;
  HWPropsFile file(m_strModelFolder);
  for (const TwainOption& option : kTwainOptions) {
    auto* box = m_pDriversForm->findChild<QCheckBox*>(QLatin1String(option.checkBox));
    // Only a fully checked box counts as 1.
    const int value = box == ui.m_chkDriversWIA1 ? emulate : (box->checkState() == Qt::Checked ? 1 : 0);
    file.SetTwainInt(option.key, value);
  }
  file.SetHWPropsString(kDriversProfileKey, profile);

  // Asked after the writes, so the new value is already handed to the file when the user restarts
  // the scanner. The comparison is with the state read by the last UpdateDriverSettings.
  if (m_bVista && emulate != m_nLoadedEmulationState) {
    QMessageBox::information(this, BaseText("Attention!"), BaseText("Power cycle the scanner and click OK."),
                             QMessageBox::Ok);
  }
  return 1;
}

// Asks only when the box moves away from the loaded state. With 0 loaded, checking it asks; on
// "No" the setChecked below calls this slot again with 0, which equals the loaded state and
// returns without a second question.
void CKHScannerQTModuleBase::on_m_chkDriversWIA1_stateChanged(int state) {
  const int checked = state == Qt::Checked ? 1 : 0;
  if (checked == m_nLoadedEmulationState) return;
  if (m_bFilling) return;
  const QMessageBox::StandardButton answer = QMessageBox::information(
      this, BaseText("Attention!"), BaseText("This will change WIA driver behaviour. Do you want to continue?"),
      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  // No is the default button, and an answer other than Yes puts the box back without reporting a
  // change.
  if (answer != QMessageBox::Yes) {
    m_pDriversUi->m_chkDriversWIA1->setChecked(checked == 0);
    return;
  }
  ReportChange();
}

void CKHScannerQTModuleBase::on_m_chkDriversDefaultWIAUI_stateChanged(int) { ReportChange(); }
void CKHScannerQTModuleBase::on_m_chkDriversTWAINAutoXfer_stateChanged(int) { ReportChange(); }
void CKHScannerQTModuleBase::on_m_chkDriversTWAINAutoClose_stateChanged(int) { ReportChange(); }
void CKHScannerQTModuleBase::on_m_chkDriversTWAINForceUILess_stateChanged(int) { ReportChange(); }
void CKHScannerQTModuleBase::on_m_chkDriversTWAINProfileOverrides_stateChanged(int) { ReportChange(); }
void CKHScannerQTModuleBase::on_m_chkDriversTWAINEndUserCompression_stateChanged(int) { ReportChange(); }
void CKHScannerQTModuleBase::on_m_chkDriversTWAINRememberCompression_stateChanged(int) { ReportChange(); }
void CKHScannerQTModuleBase::on_m_chkDriversTWAINFailOpenNotPresent_stateChanged(int) { ReportChange(); }
void CKHScannerQTModuleBase::on_m_chkDriversTWAINTopmost_stateChanged(int) { ReportChange(); }
void CKHScannerQTModuleBase::on_m_chkDriversTWAINUnsupportedErr_stateChanged(int) { ReportChange(); }
void CKHScannerQTModuleBase::on_m_chkDriversLock_stateChanged(int) { ReportChange(); }
// Runs for changes made by code too, such as the clear and first addItem in UpdateDriverSettings.
void CKHScannerQTModuleBase::on_m_cbxDriversProfile_currentIndexChanged(int) {
  if (m_pDriversUi) {
    m_pDriversUi->m_cbxDriversProfile->setToolTip(
        m_pDriversUi->m_cbxDriversProfile->currentData(Qt::ToolTipRole).toString());
  }
  ReportChange();
}

}  // namespace settings_ui
