// KHScannerQTModule: the DUNE9X settings module: the plug-in instance a Qt
// host loads, and each page of the scanner's property sheet.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <memory>

#include "settings_ui/module/module_base.h"

namespace Ui {
class KHScannerQTModuleConfigPanel;
class AppsConfig;
}  // namespace Ui

namespace settings_ui {

class KHPanel;

class KHScannerQTModule : public CKHScannerQTModuleBase, public IKesModuleDocPanel, public IKesModuleCfgPanel {
  Q_OBJECT
  Q_INTERFACES(IKesModuleBase IKesModuleScanner IKesModuleDocPanel IKesModuleCfgPanel)
  DUNE9X_LOGGING_BLOCK("Scanner Driver UI")

 public:
  // Plug-in mode.
  KHScannerQTModule();
  // Page mode (the connector is not used).
  KHScannerQTModule(void* connector, QWidget* parent, void* user, int pageId, ChangedCallback callback);
  ~KHScannerQTModule() override;

  QPixmap* getImage(uint index) const override;
  void notifyChanged() override;
  QString translateString(QString text) override;

  QWidget* getDocPanelUI(uint) const override { return nullptr; }
  const QString& getDocPanelTabName(uint) const override { return m_strPanelTabName; }
  QWidget* getCfgPanelUI(uint index) const override;
  const QString& getCfgPanelTabName(uint) const override { return m_strPanelTabName; }

  bool IsAppsPanelUI() const override { return m_pAppsUi != nullptr; }
  void UpdateAppsSettings() override;

  void InitControls();
  int ApplyChanges();
  // Starts the calibration tool (cleaning with `clean`) and waits for it
  // while the page stays live; a second request meanwhile does nothing.
  void DoMaintenance(bool clean);
  // Fills the device form from the HAL; false when it could not (the page
  // may be gone then).
  bool GetScannerInfo();
  // Takes the size the filled page's texts and values need.
  void AdjustToContents();
  bool MaintenanceBusy() const { return m_bMaintenanceBusy; }

  // The forms, for hosts and tests.
  QWidget* DeviceForm() const { return m_pDeviceForm; }
  QWidget* AppsForm() const { return m_pAppsForm; }

 signals:
  void moduleSettingsHaveChanged(QObject* module) override;
  void invokeGlobalHelpTopic(QString& topic, QString& subtopic) override;

 public slots:
  void slotOnLinkActivated(QString link);

 private slots:
  void on_m_btnScnrCfgOffTimeoutSet_clicked(bool reset = false);
  void on_m_btnScnrCfgOffTimeoutReset_clicked(bool checked = false);
  void on_m_pushButtonCalibrate_clicked(bool checked = false);
  void on_m_chkSwiftstrt_stateChanged(int state);

 protected:
  void OnHalChanged() override;

 private:
  void InitVars();
  void BuildDeviceForm(QWidget* host);
  void BuildAppsForm();
  void ShowPowerOffRow(bool visible);
  int ApplyAppsSettings();

  std::unique_ptr<Ui::KHScannerQTModuleConfigPanel> m_pDeviceUi;
  QWidget* m_pDeviceForm = nullptr;
  std::unique_ptr<Ui::AppsConfig> m_pAppsUi;
  QWidget* m_pAppsForm = nullptr;
  KHPanel* m_pPanel = nullptr;
  bool m_bMaintenanceBusy = false;
};

}  // namespace settings_ui
