// The application settings page: automatic scan on paper insertion, kept
// in DeviceSettings.set and announced to the running HAL.
#include "hal/settings_file/device_settings_file.h"
#include "platform/sync/kernel_objects.h"
#include "settings_ui/module/kh_scanner_qt_module.h"
#include "ui_apps_config.h"

namespace settings_ui {

void KHScannerQTModule::UpdateAppsSettings() {
  if (!m_pAppsUi) return;
  hal::CDeviceSettingsFile file(m_strFriendlyName);
  const int value = file.ReadInt(hal::kPaperInKey, hal::kPaperInDefault);
  m_pAppsUi->m_chkSwiftstrt->setChecked(value != 0);
}

int KHScannerQTModule::ApplyAppsSettings() {
  hal::CDeviceSettingsFile file(m_strFriendlyName);
  file.WriteInt(hal::kPaperInKey, m_pAppsUi->m_chkSwiftstrt->isChecked() ? 1 : 0);
  // The HAL creates the event; without a HAL running there is no one to tell.
  platform::Created<platform::Event> event =
      platform::Event::open(hal::UserSettingsChangedEventName(m_strFriendlyName));
  if (event.ok()) event.object.set();
  return 1;
}

void KHScannerQTModule::on_m_chkSwiftstrt_stateChanged(int) { ReportChange(); }

}  // namespace settings_ui
