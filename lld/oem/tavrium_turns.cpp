// Device turns at the one OEM library: which device the library works on
// when several scanners are open in this process.
#include "lld/oem/device_selection.h"
#include "lld/oem/tavrium_oem.h"

namespace lld {

LLDError CTavriumOEM::BeginTurn(const std::string& strDevicePath, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> turns(m_TurnMutex);
  // The device's own calls go on side by side (a cancel beside a read); another
  // device waits until the library is free of this one's calls and job.
  const auto free = [&] {
    if (m_bSelecting) return false;
    if (m_strTurnDevice == strDevicePath) return true;
    return m_nTurnCalls == 0 && (m_strJobDevice.empty() || m_strJobDevice == strDevicePath);
  };
  if (!m_TurnChanged.wait_for(turns, wait, free)) {
    KES_LOG_ERROR("BeginTurn failed because the library stayed busy with %s", m_strTurnDevice.c_str());
    return LLD_ERR_IN_USE;
  }
  ++m_nTurnCalls;
  if (m_strTurnDevice == strDevicePath) return LLD_OK;
  if (Pin() == nullptr) {
    // Loading the library selects this device.
    m_strTurnDevice = strDevicePath;
    return LLD_OK;
  }
  m_bSelecting = true;
  turns.unlock();
  const bool selected = SelectForTurn(strDevicePath);
  turns.lock();
  m_bSelecting = false;
  m_strTurnDevice = selected ? strDevicePath : std::string();
  if (!selected) --m_nTurnCalls;
  m_TurnChanged.notify_all();
  return selected ? LLD_OK : LLD_ERR_CONNECT;
}

void CTavriumOEM::EndTurn(const std::string& strDevicePath, bool bJobGoesOn) {
  {
    std::lock_guard<std::mutex> turns(m_TurnMutex);
    if (m_nTurnCalls > 0) --m_nTurnCalls;
    if (bJobGoesOn) {
      m_strJobDevice = strDevicePath;
    } else if (m_strJobDevice == strDevicePath) {
      m_strJobDevice.clear();
    }
  }
  m_TurnChanged.notify_all();
}

bool CTavriumOEM::SelectForTurn(const std::string& strDevicePath) {
  const std::lock_guard<std::recursive_mutex> engine(m_EngineLock);
  OemLibraryPin library = Pin();
  if (library == nullptr) return false;
  const std::string registrySerial = ReadSerialNumber(strDevicePath);
  const std::string unitPart = SelectionUnitPart(strDevicePath).value_or("");
  std::vector<std::string> selections;
  if (std::optional<std::string> primary = PrimarySelection(strDevicePath, registrySerial, unitPart)) {
    selections.push_back(std::move(*primary));
  }
  for (const SelectionStage& stage : SelectionStages(registrySerial, unitPart)) {
    std::optional<std::string> selection = UsbSelectionString(m_dwVendorId, m_dwProductId, stage.serial);
    if (selection && stage.strip) selection = StripSelectionString(std::move(*selection));
    if (selection) selections.push_back(std::move(*selection));
  }
  for (const std::string& selection : selections) {
    if (library->exports.SelectDevice(selection.c_str()) == 0) continue;
    m_strDevicePath = strDevicePath;
    m_strUnitPart = UpperAscii(unitPart);
    // The buttons' start belongs to the device that had the library.
    m_bButtonsInitialized.store(false);
    return true;
  }
  KES_LOG_ERROR("BeginTurn failed because the library could not select %s", strDevicePath.c_str());
  FailWithLibraryError();
  return false;
}

}  // namespace lld
