// CKHScannerQTModuleBase: what every settings page and the plug-in instance
// share: the device identity derived from the HAL class id, the HAL and the
// calls through it, the administrator tests, the firmware prompt setting,
// and the driver settings page, which the base builds on page 1.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QSpinBox>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>

#include "common/logging/log_client.h"
#include "hal/interface/mrvhal.h"
#include "platform/com/com_ptr.h"
#include "settings_ui/module/kes_interfaces.h"

namespace Ui {
class DriversConfig;
}

namespace settings_ui {

// Page ids of the property sheet; plug-in mode has none.
enum PageId : int { kPluginMode = -1, kDevicePage = 0, kDriverPage = 1, kAppsPage = 2 };

// The host's changed-callback: (user data, 1) when a page has changes.
using ChangedCallback = void (*)(void* user, int changed);

class CKHScannerQTModuleBase : public QWidget, public IKesModuleBase, public IKesModuleScanner {
  Q_OBJECT
  Q_INTERFACES(IKesModuleBase IKesModuleScanner)
  // Written only when the host has published a diagnostics sink; nothing
  // reaches the host's stderr.
  DUNE9X_LOGGING_BLOCK("Base Scanner Driver UI")

 public:
  // Plug-in mode.
  explicit CKHScannerQTModuleBase(QWidget* parent = nullptr);
  // Page mode: builds the driver form on page 1.
  CKHScannerQTModuleBase(void* connector, QWidget* parent, void* user, int pageId, ChangedCallback callback);
  ~CKHScannerQTModuleBase() override;

  // IKesModuleBase
  void setGuid(QString& halClsid) override;
  void setModule_Instance(platform::IUnknown* instance) override;
  int getModuleType() override { return 1; }
  QStringList getSupportedModels() override { return {m_strModelCode}; }
  const QString& getModelCode() override { return m_strModelCode; }
  QPixmap* getImage(uint index) const override;
  bool isModuleEnabled() override { return true; }
  void notifyChanged() override {}

  // IKesModuleScanner
  const QString& getDisplayName() override { return m_strDisplayName; }
  const QString& getHeaderStyleSheet() override { return m_strHeaderStyleSheet; }
  const QString& getFontFamily() override { return m_strFontFamily; }
  QString translateString(QString text) override { return text; }
  void setScannerOption(QString) override {}
  void* getScannerExtension() override { return nullptr; }

  virtual bool IsAppsPanelUI() const { return false; }
  virtual QString GetFileVersionString(const QString& windowsPath) const;
  virtual bool IsUserAdmin() const;
  virtual bool IsUserInAdminGroup() const;
  // One HAL control, sent off the window's thread while its events go on;
  // E_NOINTERFACE without a HAL, kPageGone (hal_call_off_ui.h) when this
  // page was destroyed meanwhile (the caller then returns at once),
  // RPC_E_TIMEOUT when the scanner did not answer. Output XML the caller
  // did not ask for is logged and freed.
  virtual platform::HRESULT SendHALControl(long lControlCode, platform::BSTR strXMLIn, platform::BSTR* pstrXMLOut,
                                           platform::VARIANT* pvBufIn, platform::VARIANT* pvBufOut);
  virtual bool shouldAskFWUpdate();
  virtual void setNotAsking(int value);
  virtual void UpdateAppsSettings() {}
  // Pads the second box's prefix so two stacked boxes line up.
  virtual void AlignSpinBoxPrefixes(QSpinBox* first, QSpinBox* second);

  // Driver settings page (page 1).
  void UpdateDriverSettings();
  int ApplyDriverSettings();

  const std::string& FriendlyName() const { return m_strFriendlyName; }
  const std::string& HalModel() const { return m_strHalModel; }
  const std::string& DeviceKeyPath() const { return m_strDeviceKeyPath; }
  const std::string& ModelFolder() const { return m_strModelFolder; }
  int PageId() const { return m_nPageId; }
  bool Changed() const { return m_bChanged; }
  hal::IMRVHAL* Hal() const { return m_pHAL.get(); }
  QWidget* DriversForm() const { return m_pDriversForm; }

  // The page's note that the scanner did not answer, while it shows.
  QMessageBox* NotAnsweringBox() const { return m_pNotAnswering.data(); }

 protected slots:
  void on_m_chkDriversDefaultWIAUI_stateChanged(int state);
  void on_m_chkDriversWIA1_stateChanged(int state);
  void on_m_chkDriversTWAINAutoXfer_stateChanged(int state);
  void on_m_chkDriversTWAINAutoClose_stateChanged(int state);
  void on_m_chkDriversTWAINForceUILess_stateChanged(int state);
  void on_m_chkDriversTWAINProfileOverrides_stateChanged(int state);
  void on_m_chkDriversTWAINEndUserCompression_stateChanged(int state);
  void on_m_chkDriversTWAINRememberCompression_stateChanged(int state);
  void on_m_chkDriversTWAINFailOpenNotPresent_stateChanged(int state);
  void on_m_chkDriversTWAINTopmost_stateChanged(int state);
  void on_m_chkDriversTWAINUnsupportedErr_stateChanged(int state);
  void on_m_chkDriversLock_stateChanged(int state);
  void on_m_cbxDriversProfile_currentIndexChanged(int nIndex);

 protected:
  // Says (without holding the sheet) that the scanner did not answer; one
  // note while it shows.
  void ShowNotAnswering();
  // Sets the changed flag and tells the host.
  void ReportChange();
  // Called when setModule_Instance gets a HAL (the device form refreshes).
  virtual void OnHalChanged() {}
  void BuildDriversForm();
  void ApplyAdministratorRules();
  // The driver page's preset folder for HAL_MODEL; "" when the model name
  // can't name a folder.
  QString PresetFolder() const;

  QString m_strModelCode;
  QString m_strDisplayName;
  QString m_strPanelTabName;
  QString m_strHeaderStyleSheet;
  QString m_strFontFamily;
  std::string m_strHalClsid;
  platform::ComPtr<hal::IMRVHAL> m_pHAL;
  QWidget* m_pParentWidget = nullptr;
  void* m_pUserData = nullptr;
  ChangedCallback m_pfnChanged = nullptr;
  std::string m_strFriendlyName;
  std::string m_strHalModel;
  std::string m_strDeviceKeyPath;
  int m_nLoadedEmulationState = 0;
  std::string m_strModelFolder;
  int m_nPageId = kPluginMode;
  bool m_bChanged = false;
  bool m_bVista = true;
  // While the page fills, the WIA 1.0 question stays unasked.
  bool m_bFilling = false;
  std::unique_ptr<Ui::DriversConfig> m_pDriversUi;
  QPointer<QMessageBox> m_pNotAnswering;
  QWidget* m_pDriversForm = nullptr;
};

}  // namespace settings_ui
