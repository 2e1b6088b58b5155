// The scan model behind the button application's hardware interface: finds
// the scanner among the imaging devices, keeps the friendly name the
// application shows, seeds profiles of further units, and turns the
// application's commands into calls on the TWAIN wrapper.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "buttonhw/device/imaging_devices.h"
#include "buttonhw/records/jl_scan_records.h"
#include "buttonhw/wrapper/twain_wrap.h"
#include "common/logging/log_client.h"
#include "platform/com/hresult.h"
#include "platform/text/bstr.h"

// The imaging interface class, which the device lookup lists.
inline constexpr const char* kImagingInterfaceClass = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
// Attempts at a device key still being written, and the wait between them.
inline constexpr int kDriverKeyAttempts = 6;
inline constexpr std::uint32_t kDriverKeyRetryMs = 500;

class CJL4MRVHAL {
  DUNE9X_LOGGING_BLOCK("JL4MRVHAL Interface")

  CJL4MRVHAL();
  virtual ~CJL4MRVHAL();
  CJL4MRVHAL(const CJL4MRVHAL&) = delete;
  CJL4MRVHAL& operator=(const CJL4MRVHAL&) = delete;

  virtual _JLSTATUS Initialize(_JLSCANINFO& info);
  virtual _JLSTATUS Uninitialize(_JLSCANINFO& info);
  virtual _JLSTATUS GetADFStatus();
  virtual _JLSTATUS Config(_JLSCANINFO& info);
  virtual _JLSTATUS Start(_JLSCANINFO& info);
  virtual std::uint32_t Read(_JLSCANINFO& info, void* buffer, std::int32_t size, _JLSTATUS& status);
  virtual _JLSTATUS Finish(_JLSCANINFO& info);
  virtual _JLSTATUS CancelScan();
  virtual _JLSTATUS CustomizeEvent(std::int32_t text_token, _JLSCANINFO& info);

  // The device lookup; `status` may be null.
  platform::HRESULT IsInstalled(std::int32_t* status);
  // Always S_OK; the command's status goes to *status (E_POINTER when null).
  platform::HRESULT ScanCommand(_JLSCANCOMMAND cmd, _JLSCANINFO* info, _JLSTATUS* status);
  platform::HRESULT Scan(_JLSCANCOMMAND cmd, _JLSCANINFO* info, std::int32_t size, std::uint8_t* buffer,
                         std::int32_t* written);
  // Rebuilds the friendly name as the ':'-joined names of every unit.
  void PutListInFriendlyName();

  // Where the lookup finds devices and how it waits between attempts.
  void SetDeviceLister(ImagingDeviceLister lister) { m_lister = std::move(lister); }
  void SetSleeper(RetrySleeper sleeper) { m_sleeper = std::move(sleeper); }

  const std::string& DsPath() const { return m_strDsPath; }
  const std::string& InprocClsid() const { return m_strInprocClsid; }
  const std::string& HalClsid() const { return m_strHalClsid; }

 protected:
  // The name of the unit this object serves: the model's, or "%s #%i".
  std::string UnitName() const;

  _JLSTATUS m_lLastStatus = JLHARDWARE_STATUS_OK;
  std::int32_t m_lUnitNumber = 0;
  std::string m_strModelName;
  platform::Bstr m_bstrFriendlyName;
  platform::Bstr m_bstrImageCaps;
  platform::Bstr m_bstrLastError;
  std::string m_strHardwareId;
  std::string m_strAltHardwareId;
  std::string m_strDsPath;
  std::string m_strInprocClsid;
  std::string m_strHalClsid;
  std::string m_strUnitFriendlyName;  // of the unit IsInstalled found
  _JLSCANINFO m_DefaultInfo{};
  std::int32_t m_lMinWidth = 350;
  std::int32_t m_lMinHeight = 250;
  std::int32_t m_lMinAdfLongDocLimit = 0;
  bool m_bDuplexRequested = false;
  bool m_bPageEndLatch = false;
  _JLSTATUS m_lScanStatus = JLHARDWARE_STATUS_OK;
  bool m_bAltModel = false;
  std::unique_ptr<CTWAINwrap> m_pWrap;

 private:
  // Reads the driver key's values, trying again while they are missing.
  bool ReadWithRetries(const std::string& key_path, DriverKeyValues& values, bool friendly_only, bool retry);
  // Which of the model's ids the first hardware id carries: 0 none, 1 the
  // model's, 2 the second.
  int MatchHardwareId(const ImagingDevice& device) const;
  void SetFriendlyNumber(std::int32_t number);

  ImagingDeviceLister m_lister;
  RetrySleeper m_sleeper;
};
