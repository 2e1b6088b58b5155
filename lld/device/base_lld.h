// CMRVBaseLLD: the part of a device object that needs no scan engine: its
// registry device data, the adapter's and data source's versions, the
// per-scanner semaphore, the XML resources, the power time-out limits, the
// captured background data and the control codes answered without the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/logging/log_client.h"
#include "lld/interface/lld_adapter_abi.h"
#include "lld/resources/xml_resources.h"
#include "lld/util/lld_errors.h"
#include "platform/sync/kernel_objects.h"
#include "platform/text/bstr.h"

namespace lld {

class CMRVBaseLLD {
  DUNE9X_LOGGING_BLOCK("MRV Base LLD")

  explicit CMRVBaseLLD(const std::string& strDevicePath, ResourceModule resources = AdapterResources());
  virtual ~CMRVBaseLLD();
  CMRVBaseLLD(const CMRVBaseLLD&) = delete;
  CMRVBaseLLD& operator=(const CMRVBaseLLD&) = delete;

  virtual LLDError DoControlCode(std::uint32_t dwControlCode, platform::BSTR strIn, platform::BSTR* pstrOut,
                                 const void* pvBufIn, std::size_t stSizeIn, void* pvBufOut,
                                 std::size_t* pstOutBuffSize);
  virtual LLDError Read(std::uint8_t* pbyBufferOut, std::size_t* pstActualSizeOut, platform::BSTR* pstrMetaOut,
                        std::uint32_t* pdwBoundary);
  virtual bool ReservedQuery();
  // Opening and closing the scanner behind the object; the model's device
  // object does the work, a bare base opens nothing.
  virtual LLDError OpenScanner() { return LLD_ERR_NOT_IMPLEMENTED; }
  virtual LLDError CloseScanner() { return LLD_OK; }
  // The device's text for an error number.
  virtual std::string GetLastErrorString(LLDError error);
  // Bit 0: the supported settings have an off time-out; bit 1: a sleep time-out.
  virtual std::uint32_t GetPowerTimeoutLimits();

  // 0, or LLD_ERR_OUT_OF_MEMORY when the semaphore can't be opened or created.
  LLDError CreateScannerSemaphore(const std::string& strPrefix);
  // Takes the semaphore's count: 0, LLD_ERR_IN_USE after the time-out (the
  // handle is closed), or LLD_ERR_OUT_OF_MEMORY.
  LLDError ReserveSemaphore(std::uint32_t dwTimeoutMs);
  // Gives the count back (the unlock and close paths).
  bool ReleaseScannerSemaphore();
  void CloseScannerSemaphore() { m_hSemaphore.close(); }
  bool HasScannerSemaphore() const { return m_hSemaphore.valid(); }

  bool GetXMLfromResources(ResourceModule module, platform::BSTR* pOut, int nResourceId);
  LLDError GetFirmwareVersion(platform::BSTR* pstrOut);
  LLDError GetBackgroundData(void* pvBufOut, std::size_t* pstOutBuffSize, platform::BSTR* pstrOut);
  // Scan preparation keeps the background it captured here.
  void SetBackgroundData(std::vector<std::uint8_t> bytes, platform::Bstr metadata);

  const std::string& GetDevicePath() const { return m_strDevicePath; }
  const std::string& GetFriendlyName() const { return m_strFriendlyName; }
  const std::string& GetHalModel() const { return m_strHalModel; }
  const std::string& GetTwainDsVersion() const { return m_strTwainDsVersion; }
  const std::string& GetDriverVersion() const { return m_strDriverVersion; }
  const std::string& GetUnit() const { return m_strUnit; }

 protected:
  std::string m_strDevicePath;
  std::string m_strFriendlyName;
  std::string m_strHalModel;
  platform::Semaphore m_hSemaphore;
  std::string m_strSemaphorePrefix;
  std::vector<std::uint8_t> m_Background;
  platform::Bstr m_BackgroundMeta;
  std::string m_strTwainDsVersion;
  std::string m_strDriverVersion;
  std::string m_strFirmwareVersion;
  std::string m_strUnit;
  std::string m_strOemLibraryName;
  std::uint32_t m_ulStatus = 0;
  std::uint32_t m_dwReadChunk[2] = {0x80000, 0x20000};
  std::uint32_t m_dwSemaphoreTimeout = 5000;
  std::uint32_t m_dwWaitUnit = 2000;
  std::uint8_t m_byModel = 1;
  bool m_bBackground = false;
  std::uint32_t m_dwProductId = 0;
  std::uint32_t m_dwVendorId = 0;
  ResourceModule m_Resources;
};

}  // namespace lld
