// The device object's information text and settings controls.
#include <cstdio>
#include <cstring>

#include "lld/device/device_text.h"
#include "lld/device/oem_device.h"
#include "lld/oem/tavrium_oem.h"
#include "lld/settings/oem_settings_cache.h"

namespace lld {

namespace {

// Device-provided text may itself hold "]]>": split it over two sections.
std::string CData(const std::string& value) {
  std::string out = "<![CDATA[";
  std::size_t start = 0;
  // Each cut falls after the two brackets: "a]]>b" becomes one section holding "a]]" and a second
  // holding ">b", so neither contains the closing sequence. Moving on by 2 rather than 3 keeps the
  // ">" for the next section.
  for (std::size_t end; (end = value.find("]]>", start)) != std::string::npos; start = end + 2) {
    out.append(value, start, end + 2 - start).append("]]><![CDATA[");
  }
  out.append(value, start, std::string::npos);
  return out + "]]>";
}

// The content goes in as it stands, so a caller with free text must pass it through CData first.
std::string Element(const char* name, const std::string& content, bool tab = true) {
  return std::string(tab ? "\t" : "") + "<" + name + ">" + content + "</" + name + ">\r\n";
}

// Formats that use fewer than three numbers ignore the rest, and the result is cut at 63
// characters.
std::string Format(const char* format, int a, int b = 0, int c = 0) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

}  // namespace

// Joins three sources: identities from the settings, version and serial texts from this object,
// and dates, time-outs and counters from the record passed in. ResetScannerCounter parses this
// text and looks the selected element's name up in kCounters, so a counter element renamed here
// must be renamed there too.
std::string CMRVTavriumOEMLLD::BuildInfoText(const OEM_NVMData& nvm) {
  const CScannerSettings_TR_OEM& s = *m_pSettings;
  std::string text = "<MRVScanner>\r\n";
  text += Element("ProductName", CData(s.m_strProductName));
  text += Element("VendorName", CData(s.m_strVendorName));
  text += Element("ModelID", CData(Format("%.4X", static_cast<int>(s.m_dwProductId))));
  text += Element("VendorID", CData(Format("%.4X", static_cast<int>(s.m_dwVendorId))));
  text += Element("ScannerModel", CData(s.m_strModelCode));
  text += Element("SerialNumber", CData(m_strUnit));
  text += Element("FirmwareVersion", CData(m_strFirmwareVersion));
  text += Element("DriverVersion", CData(m_strDriverVersion));
  text += Element("TWAINDSVersion", CData(m_strTwainDsVersion));
  // The precision pads with zeros: year 2021, month 3 and day 7 give "2021 03 07".
  text += Element("DateOfManufacture", CData(Format("%4.4d %2.2d %2.2d", nvm.BornYear, nvm.BornMonth, nvm.BornDay)));
  text += Element("DateOfFirstScan",
                  CData(Format("%4.4d %2.2d %2.2d", nvm.FirstScanYear, nvm.FirstScanMonth, nvm.FirstScanDay)));
  text += Element("PowerSaveTimeout", Format("%d", nvm.PowerSavingTime));
  // Left out entirely, not written as 0, when the scanner has no power-off timer.
  if (IsPowerOffTimerSupported(GetAbilityCache())) text += Element("PowerOffTimeout", Format("%d", nvm.PowerOffTime));
  // Counters are printed as signed numbers: 0xFFFFFFFF comes out as -1.
  auto counter = [](std::uint32_t value) { return std::to_string(static_cast<std::int32_t>(value)); };
  text += Element("PadScanCount", counter(nvm.PadScanCount));
  text += Element("RollerScanCount", counter(nvm.RollerCount));
  text += Element("ADFSimplexCount", counter(nvm.ADFSingleModeScanCount));
  text += Element("ADFDuplexCount", counter(nvm.ADFDuplexModeScanCount));
  text += Element("ADFMultifeedCount", counter(nvm.MultifeedCount));
  text += Element("ADFJamCount", counter(nvm.JamCount));
  text += Element("FlatbedScanCount", counter(nvm.FlatbedScanCount), false);
  text += Element("CanUpdateFirmware", s.GetCanUpdateFirmware() ? "1" : "0");
  text += Element("DefaultFirmwareVersion", s.GetDefaultFirmwareVersion());
  return text + "</MRVScanner>\r\n";
}

// Prefers counters fresh from the scanner but doesn't insist on them: the lock is tried with a
// wait of 0, and when it can't be had the cached record is used instead of failing.
LLDError CMRVTavriumOEMLLD::GetScannerInfoString(platform::BSTR* pstrOut) {
  LLDError result = LLD_OK;
  KES_TRACE_METHOD(trace, "GetScannerInfoString");
  if (trace) trace->SetReturnInt(&result, "pstrOut = 0x%p", static_cast<void*>(pstrOut));
  if (pstrOut == nullptr) {
    result = LLD_ERR_INVALID_PARAMETER;
    return result;
  }
  *pstrOut = nullptr;
  if (m_ulStatus < kStatusOpen) {
    KES_LOG_ERROR("GetScannerInfoString failed because m_ulStatus is %d", static_cast<int>(m_ulStatus));
    result = LLD_ERR_WRONG_SEQUENCE;
    return result;
  }
  bool lockedHere = false;
  if (m_ulStatus == kStatusOpen) {
    const std::uint32_t noWait = 0;
    lockedHere = LockScanner(&noWait, sizeof noWait) == LLD_OK;
  }
  OEM_NVMData nvm{};
  // The status is tested rather than lockedHere, because the caller may have locked the scanner
  // before this call.
  if (m_ulStatus == kStatusLocked) {
    if (g_TavriumOEMScanner.ReadNVM(nvm)) {
      // Keeps the cache current for later calls that can't read the scanner.
      SetNvmCache(nvm);
    } else if (!m_pSettings->IsInitialized()) {
      result = g_TavriumOEMScanner.GetLastLLDError();
    } else {
      nvm = GetNvmCache();
    }
  } else {
    // Another handle holds the scanner, or a job runs: the last counters known.
    nvm = GetNvmCache();
  }
  // Comes before the result is tested, so a failed read also gives the lock back; a lock the
  // caller already held stays.
  if (lockedHere) UnlockScanner();
  if (result != LLD_OK) return result;
  result = TextToBstr(BuildInfoText(nvm), pstrOut);
  return result;
}

// The string from GetSupported is handed on without a copy and becomes the caller's, just as
// ExecControl and PollSensor attach theirs to an owner.
LLDError CMRVTavriumOEMLLD::GetScannerSupportedString(platform::BSTR* pstrOut) {
  LLDError result = LLD_OK;
  KES_TRACE_METHOD(trace, "GetScannerSupportedString");
  if (trace) trace->SetReturnInt(&result, nullptr);
  if (pstrOut == nullptr) {
    result = LLD_ERR_INVALID_PARAMETER;
    return result;
  }
  *pstrOut = m_pSettings->GetSupported();
  if (*pstrOut == nullptr) {
    KES_LOG_ERROR("GetScannerSupportedString failed because m_pSettings->GetSupported failed");
    result = LLD_ERR_UNEXPECTED;
  }
  return result;
}

LLDError CMRVTavriumOEMLLD::GetScannerCurrentString(platform::BSTR* pstrOut) {
  LLDError result = LLD_OK;
  KES_TRACE_METHOD(trace, "GetScannerCurrentString");
  if (trace) trace->SetReturnInt(&result, nullptr);
  if (pstrOut == nullptr) {
    result = LLD_ERR_INVALID_PARAMETER;
    return result;
  }
  *pstrOut = nullptr;
  // This string is not handed out itself; the caller gets a copy of its own to free.
  platform::BSTR current = m_pSettings->GetCurrent();
  if (current == nullptr) {
    KES_LOG_ERROR("GetScannerCurrentString failed because m_pSettings->GetCurrent failed");
    result = LLD_ERR_UNEXPECTED;
    return result;
  }
  *pstrOut = platform::SysAllocStringLen(current, platform::SysStringLen(current));
  if (*pstrOut == nullptr) result = LLD_ERR_OUT_OF_MEMORY;
  return result;
}

// Sends just the time-outs that differ between the two records, taking the lock if the object is
// merely open. It is all or nothing: on a failure the settings text and the cached record go back
// to their old state, and so does a sleep time-out already sent.
LLDError CMRVTavriumOEMLLD::SendChangedTimeouts(const OEM_NVMData& oldNvm, const OEM_NVMData& newNvm,
                                                const std::string& oldText) {
  const bool sleepChanged = newNvm.PowerSavingTime != oldNvm.PowerSavingTime;
  // Without a power-off timer a difference in that field is ignored, so no command the scanner
  // lacks is sent.
  const bool offChanged = IsPowerOffTimerSupported(GetAbilityCache()) && newNvm.PowerOffTime != oldNvm.PowerOffTime;
  if (!sleepChanged && !offChanged) return LLD_OK;
  LLDError result = LLD_OK;
  bool lockedHere = false;
  if (m_ulStatus == kStatusOpen) {
    const std::uint32_t wait = 1500;
    // Unlike the information read, a write can't do without the lock: failing to get it skips both
    // sends and undoes the settings.
    result = LockScanner(&wait, sizeof wait);
    lockedHere = result == LLD_OK;
  }
  bool sleepSent = false;
  if (result == LLD_OK && sleepChanged) {
    sleepSent = g_TavriumOEMScanner.SendPowerSavingTime(newNvm.PowerSavingTime);
    if (!sleepSent) {
      result = g_TavriumOEMScanner.GetLastLLDError();
      KES_LOG_ERROR("SetScannerCurrentString failed because m_TavriumScanner.SendPowerSavingTime failed with %d",
                    result);
    }
  }
  if (result == LLD_OK && offChanged && !g_TavriumOEMScanner.SendPowerOffTime(newNvm.PowerOffTime)) {
    // Fetched before the sleep time-out is sent back, since that call could replace the last
    // error.
    result = g_TavriumOEMScanner.GetLastLLDError();
    // The scanner goes back to the sleep time-out the settings will say again.
    if (sleepSent) g_TavriumOEMScanner.SendPowerSavingTime(oldNvm.PowerSavingTime);
  }
  if (result != LLD_OK) {
    // Nothing reported as failed stays changed.
    m_pSettings->SetCurrentText(oldText);
    // Were the cache left at the new values, the next identical request would show no difference
    // and never reach the scanner.
    SetNvmCache(oldNvm);
  }
  if (lockedHere) UnlockScanner();
  return result;
}

LLDError CMRVTavriumOEMLLD::SetScannerCurrentString(platform::BSTR strIn) {
  LLDError result = LLD_OK;
  KES_TRACE_METHOD(trace, "SetScannerCurrentString");
  if (trace) trace->SetReturnInt(&result, nullptr);
  if (m_ulStatus != kStatusOpen && m_ulStatus != kStatusLocked) {
    KES_LOG_ERROR("SetScannerCurrentString failed because m_ulStatus is %d", static_cast<int>(m_ulStatus));
    result = LLD_ERR_WRONG_SEQUENCE;
    return result;
  }
  // Both snapshots must precede SetCurrent: comparing the cache before and after it tells which
  // time-outs changed, and the old text is what a failed send restores.
  const OEM_NVMData oldNvm = GetNvmCache();
  const std::string oldText = m_pSettings->GetCurrentText();
  result = m_pSettings->SetCurrent(strIn);
  // Adjusted settings were committed too: their time-outs go to the scanner.
  if (result != LLD_OK && result != LLD_ERR_VALUE_ADJUSTED) {
    KES_LOG_ERROR("SetScannerCurrentString failed because m_pSettings->SetCurrent failed with %d", result);
    return result;
  }
  const LLDError sent = SendChangedTimeouts(oldNvm, GetNvmCache(), oldText);
  // Overwritten only by a failure, so the caller still learns that values were adjusted when the
  // sends succeed.
  if (sent != LLD_OK) result = sent;
  return result;
}

LLDError CMRVTavriumOEMLLD::ResetCurrentSettings(platform::BSTR* pstrOut) {
  LLDError result = LLD_OK;
  KES_TRACE_METHOD(trace, "ResetCurrentSettings");
  if (trace) trace->SetReturnInt(&result, "pstrOut = 0x%p", static_cast<void*>(pstrOut));
  if (pstrOut == nullptr) {
    result = LLD_ERR_INVALID_PARAMETER;
    return result;
  }
  *pstrOut = nullptr;
  if (m_ulStatus != kStatusOpen && m_ulStatus != kStatusLocked) {
    KES_LOG_ERROR("ResetCurrentSettings failed because m_ulStatus is %d", static_cast<int>(m_ulStatus));
    result = LLD_ERR_WRONG_SEQUENCE;
    return result;
  }
  if (!m_pSettings->Reset()) {
    KES_LOG_ERROR("ResetCurrentSettings failed m_pSettings->Reset() failed");
    result = LLD_ERR_UNEXPECTED;
    return result;
  }
  // By now the reset has taken place; a failure from here on means only that the text could not be
  // returned. A missing text and a failed allocation give the same error.
  platform::BSTR current = m_pSettings->GetCurrent();
  *pstrOut = current != nullptr ? platform::SysAllocStringLen(current, platform::SysStringLen(current)) : nullptr;
  if (*pstrOut == nullptr) {
    KES_LOG_ERROR("ResetCurrentSettings failed m_pSettings->GetCurrent() failed");
    result = LLD_ERR_UNEXPECTED;
  }
  return result;
}

}  // namespace lld
