// The device settings page: versions, serial number, power-off time-out and
// the calibration tool.
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>

#include <filesystem>

#include "common/xml/msxml6_store_stl.h"
#include "hal/interface/mrvhal_codes.h"
#include "lld/device/power_limits.h"
#include "lld/util/adapter_utils.h"
#include "platform/files/path_mapping.h"
#include "settings_ui/device_page/installed_package.h"
#include "settings_ui/device_page/power_off_rules.h"
#include "settings_ui/device_page/run_program.h"
#include "settings_ui/module/hal_call_off_ui.h"
#include "settings_ui/module/device_key.h"
#include "settings_ui/module/kh_scanner_qt_module.h"
#include "ui_config_panel.h"

namespace settings_ui {

namespace {

// Used on two documents: the supported settings, where the node's attributes give the limits, and
// the current settings, where its text is the minutes to replace.
constexpr const char* kOffTimeoutXPath = "/.//HardwareSettings/OffTimeout/Range/Value";
constexpr const char* kCalibratorName = "MRVScannerCalibrator.exe";

// The context is the page's class name, so these free functions find their texts under the same
// translations as the class.
QString ModuleText(const char* text) { return QCoreApplication::translate("KHScannerQTModule", text); }

// Keeps a missing attribute (nullopt) apart from one that says 0. Text is read up to its first
// non-digit: "15 min" gives 15, and text without a leading number gives 0.
std::optional<int> IntAttribute(common::MSXML6StoreSTL& store, const char* name) {
  std::string text;
  if (!store.GetAttribute(name, text)) return std::nullopt;
  return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// A failed conversion becomes an empty string; the callers pass it to LoadXML and check that
// result, so it needs no error path of its own.
std::string Utf8(const platform::Bstr& text) { return text.to_utf8().value_or(std::string()); }

// The driver's version as the user knows it, its tool tip saying which it
// is. Without a TWAIN data source of the scanner's bitness the LLD knows no
// version for it; the installed package's version is then the driver's, and
// only without a package is the LLD's own the one left to show.
void ShowDriverVersion(QLabel* label, common::MSXML6StoreSTL& info) {
  // The label's own text is the input here, so the caller must have filled it from the scanner's
  // answer before.
  if (label->text() != QLatin1String(lld::kUnknownFileVersion)) {
    label->setToolTip(ModuleText("Version of the TWAIN data source"));
    return;
  }
  if (const std::optional<std::string> package = InstalledPackageVersion()) {
    label->setText(QString::fromStdString(*package));
    label->setToolTip(ModuleText("Version of the installed driver package"));
    return;
  }
  std::string lldVersion;
  // When the LLD's version is unknown too, the label keeps the unknown version text it came with.
  if (info.GetText("/MRVScanner/DriverVersion", lldVersion) && lldVersion != lld::kUnknownFileVersion) {
    label->setText(QString::fromStdString(lldVersion));
    label->setToolTip(ModuleText("No driver package is installed: version of the low-level driver"));
  }
}

}  // namespace

// Fills the page from two HAL answers: the supported settings give the limits of the time-out, the
// info gives the values shown. False means that no info could be read; true is returned even when
// the scanner has no power-off time and its row is hidden. It also runs after a successful Set, so
// each branch must put right what an earlier fill left.
bool KHScannerQTModule::GetScannerInfo() {
  if (!m_pHAL || !m_pDeviceUi) return false;
  Ui::KHScannerQTModuleConfigPanel& ui = *m_pDeviceUi;

  platform::Bstr supportedXml;
  common::MSXML6StoreSTL supported;
  bool haveSupported = false;
  platform::HRESULT hr = SendHALControl(hal::MRVHAL_CC_GET_SUPPORTED, nullptr, supportedXml.put(), nullptr, nullptr);
  // On kPageGone the method leaves at once, before any member or widget is used again.
  if (hr == kPageGone) return false;
  // A failure here is not the end: without the supported settings the spin box just keeps the
  // range it has.
  if (hr == platform::S_OK) haveSupported = supported.LoadXML(Utf8(supportedXml).c_str()) && supported.GoToRoot();

  platform::Bstr infoXml;
  // After a time-out the second question is not asked, so the user does not wait twice and hr
  // still holds the time-out for the check below. Any other failure of the first call is
  // overwritten by this call's result.
  if (hr != platform::RPC_E_TIMEOUT) hr = SendHALControl(hal::MRVHAL_CC_INFO, nullptr, infoXml.put(), nullptr, nullptr);
  if (hr == kPageGone) return false;
  if (hr == platform::RPC_E_TIMEOUT) {
    ShowNotAnswering();
    return false;
  }
  if (platform::FAILED(hr)) return false;
  common::MSXML6StoreSTL info;
  if (!info.LoadXML(Utf8(infoXml).c_str()) || !info.GoToRoot()) return false;

  const std::pair<const char*, QLabel*> labels[] = {
      {"/MRVScanner/SerialNumber", ui.m_panelCfgAboutSerNumVal},
      {"/MRVScanner/DriverVersion", ui.m_panelCfgAboutDrvVersionVal},
      {"/MRVScanner/FirmwareVersion", ui.m_panelCfgAboutFwVersionVal},
      {"/MRVScanner/TWAINDSVersion", ui.m_panelCfgAboutTwainVersionVal},
  };
  for (const auto& [xpath, label] : labels) {
    std::string text;
    // A value absent from the answer leaves its label as it was.
    if (info.GetText(xpath, text)) label->setText(QString::fromStdString(text));
  }
  // Must follow the loop, which puts the TWAINDSVersion text into this label.
  ShowDriverVersion(ui.m_panelCfgAboutTwainVersionVal, info);

  std::string timeoutText;
  // No such node means there is no time to set: the whole row goes, but the versions above are
  // filled, hence true.
  if (!info.GetText("/MRVScanner/PowerOffTimeout", timeoutText)) {
    ShowPowerOffRow(false);
    return true;
  }
  ShowPowerOffRow(true);
  QWidget* const row[] = {ui.m_spnScnrCfgPwrOff, ui.m_lblScnrCfgPwrOff, ui.m_btnScnrCfgOffTimeoutSet,
                          ui.m_btnScnrCfgOffTimeoutReset};
  if (lld::IsPowerOffDisabled()) {
    // A spin box clamps setValue to its range, so the minimum goes down first: with a minimum of
    // 5, setting 0 would show 5.
    ui.m_spnScnrCfgPwrOff->setMinimum(0);
    ui.m_spnScnrCfgPwrOff->setValue(0);
    for (QWidget* widget : row) widget->setEnabled(false);
    ui.m_spnScnrCfgPwrOff->setToolTip(ModuleText("This value cannot be adjusted"));
    ui.m_btnScnrCfgOffTimeoutSet->setToolTip(ModuleText("This value cannot be set"));
    ui.m_btnScnrCfgOffTimeoutReset->setToolTip(ModuleText("This value cannot be reset"));
    return true;
  }

  const int current = static_cast<int>(std::strtol(timeoutText.c_str(), nullptr, 10));
  if (haveSupported && supported.SelectNode(kOffTimeoutXPath)) {
    // Each limit may be missing on its own; PowerOffRangeFrom gets them as optionals and settles
    // the range to use.
    const PowerOffRange range =
        PowerOffRangeFrom(IntAttribute(supported, "Minimum"), IntAttribute(supported, "Maximum"),
                          IntAttribute(supported, "Step"));
    // Qt shows the special text in place of the lowest value, so with a lower limit of 0 the box
    // reads "Never" instead of 0. An empty string turns this off again after an earlier fill.
    ui.m_spnScnrCfgPwrOff->setSpecialValueText(range.never ? ModuleText("Never") : QString());
    ui.m_spnScnrCfgPwrOff->setRange(range.lower, range.upper);
    ui.m_spnScnrCfgPwrOff->setSingleStep(range.step);
    // A typed value below the range goes to the nearest limit instead of back to the previous
    // value: with a minimum of 5, a typed 2 becomes 5.
    ui.m_spnScnrCfgPwrOff->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  }
  // Only after setRange: the value is clamped to the range in force, and a spin box left at Qt's
  // default maximum of 99 would cut 240 to 99.
  ui.m_spnScnrCfgPwrOff->setValue(current);
  for (QWidget* widget : row) widget->setEnabled(true);
  ui.m_spnScnrCfgPwrOff->setToolTip(
      ModuleText("Input the number of minutes you want the scanner to wait before it turns itself off"));
  ui.m_btnScnrCfgOffTimeoutSet->setToolTip(ModuleText("Save any changes in the power off field"));
  ui.m_btnScnrCfgOffTimeoutReset->setToolTip(ModuleText("Reset to the default power off timeout"));
  return true;
}

void KHScannerQTModule::ShowPowerOffRow(bool visible) {
  Ui::KHScannerQTModuleConfigPanel& ui = *m_pDeviceUi;
  ui.m_spnScnrCfgPwrOff->setVisible(visible);
  ui.m_lblScnrCfgPwrOff->setVisible(visible);
  ui.m_btnScnrCfgOffTimeoutSet->setVisible(visible);
  ui.m_btnScnrCfgOffTimeoutReset->setVisible(visible);
}

// Changes one value by a round trip: the whole current settings document is fetched, the
// time-out's text replaced, and the document sent back. Reset ends here too, after putting the
// default into the spin box, so the minutes are always taken from the box.
void KHScannerQTModule::on_m_btnScnrCfgOffTimeoutSet_clicked(bool) {
  const QString title = ModuleText("Error Occurred");
  if (!m_pHAL) {
    QMessageBox::critical(this, title, ModuleText("No connection with device"), QMessageBox::Ok);
    return;
  }
  Ui::KHScannerQTModuleConfigPanel& ui = *m_pDeviceUi;
  // Disabling the button passes the focus on; it comes back afterwards, so a
  // key pressed next never lands on Reset.
  const QPointer<QWidget> focused(QApplication::focusWidget());
  // Keeps a second click on Set from starting another exchange while this one runs.
  ui.m_btnScnrCfgOffTimeoutSet->setEnabled(false);
  const auto giveFocusBack = [&] {
    // The QPointer is null once the widget is deleted, and a disabled widget cannot take the
    // focus, so both are checked.
    if (focused && focused->isEnabled()) focused->setFocus(Qt::OtherFocusReason);
  };
  // A time still being typed is taken (and corrected) as the box takes it.
  ui.m_spnScnrCfgPwrOff->interpretText();
  platform::Bstr current;
  platform::HRESULT result = SendHALControl(hal::MRVHAL_CC_GET_CURRENT, nullptr, current.put(), nullptr, nullptr);
  if (result == kPageGone) return;
  if (result == platform::S_OK) {
    common::MSXML6StoreSTL store;
    std::string xml;
    // The box's text may be the word "Never" and not digits, so it is converted by
    // PowerOffMinutesFromText and not read as a plain number.
    const std::string minutes = std::to_string(PowerOffMinutesFromText(ui.m_spnScnrCfgPwrOff->cleanText()));
    std::optional<platform::Bstr> settings;
    // The order matters: SelectNode moves the context to the node whose text is set, and GoToRoot
    // leaves it before the XML is taken. The first step to fail ends the chain, so nothing half
    // edited is sent. The converted string is held in settings because the call below borrows its
    // pointer.
    if (store.LoadXML(Utf8(current).c_str()) && store.GoToRoot() && store.SelectNode(kOffTimeoutXPath) &&
        store.SetContextText(minutes.c_str()) && store.GoToRoot() && store.GetXML(xml) &&
        (settings = platform::Bstr::from_utf8(xml))) {
      platform::Bstr answer;
      // From here on result is the outcome of the write, which the messages below report.
      result = SendHALControl(hal::MRVHAL_CC_SET_CURRENT, settings->get(), answer.put(), nullptr, nullptr);
      if (result == kPageGone) return;
    } else {
      // The fetch had succeeded, so result must be moved off S_OK, or the unsent change would pass
      // for a saved one.
      result = 1;
    }
  }
  // A box or a refill may outlast the page (the sheet closed meanwhile).
  const QPointer<KHScannerQTModule> alive(this);
  if (result == hal::kHalBusy) {
    QMessageBox::critical(this, title, ModuleText("The scanner is in use by another application."), QMessageBox::Ok);
  } else if (result == platform::RPC_E_TIMEOUT) {
    QMessageBox::critical(this, title, NotAnsweringText(), QMessageBox::Ok);
  } else if (result != platform::S_OK) {
    QMessageBox::critical(this, title, ModuleText("No connection with device"), QMessageBox::Ok);
  } else {
    // Reads the scanner again, so the box shows the time it now reports and not merely what was
    // typed.
    GetScannerInfo();
  }
  // ui refers to the page's own form, so it may be used only while the page lives.
  if (alive) {
    ui.m_btnScnrCfgOffTimeoutSet->setEnabled(true);
    giveFocusBack();
  }
}

// Looks up the default in the current settings, puts it into the spin box and lets the Set handler
// send it, with that handler's own error messages and refill.
void KHScannerQTModule::on_m_btnScnrCfgOffTimeoutReset_clicked(bool) {
  const QString title = ModuleText("Error Occurred");
  if (!m_pHAL) {
    QMessageBox::critical(this, title, ModuleText("No connection with device"), QMessageBox::Ok);
    return;
  }
  // The scanner's own value is replaced: only when the user says so.
  if (QMessageBox::question(this, ModuleText("Power settings"),
                            ModuleText("Reset the power off time to the scanner's default?"),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
    return;
  }
  Ui::KHScannerQTModuleConfigPanel& ui = *m_pDeviceUi;
  const QPointer<QWidget> focused(QApplication::focusWidget());
  ui.m_btnScnrCfgOffTimeoutReset->setEnabled(false);
  platform::Bstr current;
  const platform::HRESULT result =
      SendHALControl(hal::MRVHAL_CC_GET_CURRENT, nullptr, current.put(), nullptr, nullptr);
  if (result == kPageGone) return;
  const QPointer<KHScannerQTModule> alive(this);
  common::MSXML6StoreSTL store;
  // -1 stands for "no default found", whether the call, the parsing or the attribute failed. 0 is
  // a valid default, hence the test for >= 0 below.
  int defaultMinutes = -1;
  if (result == platform::S_OK && store.LoadXML(Utf8(current).c_str()) && store.GoToRoot() &&
      store.SelectNode("//./HardwareSettings/OffTimeout/Range/Value")) {
    defaultMinutes = store.GetAttributeInt("Default", -1);
  }
  if (defaultMinutes >= 0) {
    ui.m_spnScnrCfgPwrOff->setValue(defaultMinutes);
    // This call may show boxes and outlast the page, which is why alive is checked before the
    // button is touched again.
    on_m_btnScnrCfgOffTimeoutSet_clicked(true);
  } else {
    QMessageBox::critical(this, title,
                          result == platform::RPC_E_TIMEOUT ? NotAnsweringText() : ModuleText("No connection with device"),
                          QMessageBox::Ok);
  }
  if (alive) {
    ui.m_btnScnrCfgOffTimeoutReset->setEnabled(true);
    if (focused && focused->isEnabled()) focused->setFocus(Qt::OtherFocusReason);
  }
}

void KHScannerQTModule::on_m_pushButtonCalibrate_clicked(bool) { DoMaintenance(false); }

// Runs the calibration tool as a separate program and waits for it, one run at a time for this
// page; `clean` only adds an argument.
void KHScannerQTModule::DoMaintenance(bool clean) {
  if (m_bMaintenanceBusy) {
    QMessageBox::information(this, ModuleText("Calibrate Scanner"),
                             ModuleText("The calibration tool is already running."), QMessageBox::Ok);
    return;
  }
  if (!m_pHAL) {
    QMessageBox::critical(this, ModuleText("Error Occurred"), ModuleText("No connection with device"), QMessageBox::Ok);
    return;
  }
  // The tool is installed beside this module, in the model's folder.
  const std::string windowsPath = ModelFolder().empty() ? std::string() : ModelFolder() + kCalibratorName;
  const platform::MappedPath program =
      windowsPath.empty() ? platform::MappedPath::failure(platform::kErrorFileNotFound, "no model folder")
                          : platform::map_windows_path(windowsPath);
  std::error_code error;
  // The overload with an error code makes an unreadable path count as not found instead of
  // throwing.
  if (!program || !std::filesystem::is_regular_file(program.host(), error)) {
    QMessageBox::critical(this, ModuleText("Error Occurred"),
                          ModuleText("The calibration tool was not found:\n%1")
                              .arg(QString::fromStdString(windowsPath.empty() ? kCalibratorName : windowsPath)),
                          QMessageBox::Ok);
    return;
  }
  // Set only after the last early return, so a refused start cannot leave the page marked busy.
  m_bMaintenanceBusy = true;
  std::vector<std::string> arguments;
  const std::string symbolicName = ReadDeviceValue(m_strDeviceKeyPath, "SymbolicName");
  // Arguments go by position: the symbolic name, when known, comes before "Clean". An unknown name
  // is left out, not passed as an empty argument.
  if (!symbolicName.empty()) arguments.push_back(symbolicName);
  if (clean) arguments.emplace_back("Clean");
  // The sheet may delete this page while the tool runs: the wait then ends
  // and nothing here is touched again.
  const QPointer<KHScannerQTModule> alive(this);
  bool started = false;
  RunProgramAndWait(program.host(), program.host().parent_path(), arguments, kWaitWithoutLimit, this, &started);
  // Must come before the flag is cleared, since the flag is a member of the page.
  if (!alive) return;
  m_bMaintenanceBusy = false;
  // Only a failed start is reported; how the tool itself ended is not looked at.
  if (!started) {
    QMessageBox::critical(this, ModuleText("Error Occurred"),
                          ModuleText("The calibration tool could not be started:\n%1")
                              .arg(QString::fromStdString(windowsPath)),
                          QMessageBox::Ok);
  }
}

}  // namespace settings_ui
