// CMRVHALScannerBase: one scanner object of the HAL process. It binds the
// LLD adapter, holds the adapter's device handle for its client and carries
// out LockScanner, UnlockScanner, Control and Read; CMRVHALScanner is the
// model's class that the process creates.
#pragma once

#include <array>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/logging/log_client.h"
#include "common/xml/msxml6_store_stl.h"
#include "framework/memmgr/memmgr_interfaces.h"
#include "hal/scanner/busy_flag.h"
#include "hal/scanner/control_table.h"
#include "hal/scanner/dead_client_stop.h"
#include "hal/scanner/lld_adapter.h"
#include "hal/scanner/scanner_parent.h"
#include "platform/com/com_ptr.h"
#include "platform/com/variant.h"
#include "platform/mapping/file_mapping.h"
#include "platform/text/bstr.h"

namespace hal {

using platform::BSTR;
using platform::HRESULT;
using platform::VARIANT;

// The session id of a client that never said which it runs in.
inline constexpr std::uint32_t kSessionNeverSet = 0xFFFFFFFF;
// The most attached data a read takes from the adapter.
inline constexpr std::uint32_t kMaxAttachedData = 64u << 20;

class CMRVHALScannerBase {
  DUNE9X_LOGGING_BLOCK("CMRVHALScannerBase Interface")

 public:
  CMRVHALScannerBase(IHALScannerParent* pParent, BusyFlag& busy, std::string strSymbolicName, std::string strLLDName,
                     std::string strFirmwareUpdater, bool bBackground);
  virtual ~CMRVHALScannerBase();
  CMRVHALScannerBase(const CMRVHALScannerBase&) = delete;
  CMRVHALScannerBase& operator=(const CMRVHALScannerBase&) = delete;

  virtual HRESULT raw_LockScanner(std::int32_t lPID, std::int32_t* lpStatus, std::uint32_t dwTimeout);
  virtual HRESULT raw_UnlockScanner(std::int32_t* lpStatus);
  virtual HRESULT raw_Control(std::int32_t lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);
  virtual HRESULT raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, std::int32_t lSessionBoundary);
  virtual HRESULT SessionStateChanged(std::uint32_t dwEventType);
  virtual std::int32_t GetClientProcessId() { return m_lClientPID.load(); }
  virtual std::uint32_t GetClientSessionId() { return m_dwClientSession.load(); }
  virtual IHALScannerParent* GetParent() { return m_pParent; }
  virtual void SetPollEnable(bool bEnable) { m_bPollEnable = bEnable; }
  bool GetPollEnable() const { return m_bPollEnable.load(); }
  // The background object's own device, opened and closed by the service.
  virtual bool Connect();
  virtual void Disconnect();

  bool HasAdapter() const { return m_Adapter.bound(); }
  bool IsLocked() const { return m_bLocked.load(); }
  bool IsConnected() const { return m_bConnected.load(); }

 protected:
  // An adapter call on this object's own device handle (the background
  // object's poll thread); false also without an adapter.
  bool AdapterControl(std::uint32_t dwCode, BSTR strIn, BSTR* pstrOut, const void* pvBufIn, std::uint32_t dwSizeIn,
                      void* pvBufOut, std::uint32_t* pdwSizeOut, platform::Bstr& error_xml) {
    return m_Adapter.Control(m_hDevice.load(), dwCode, strIn, pstrOut, pvBufIn, dwSizeIn, pvBufOut, pdwSizeOut,
                             error_xml);
  }
  lld::LldHandle DeviceHandle() const { return m_hDevice.load(); }

  bool m_bModelScanner = false;

 private:
  // Codes handed on to the adapter (control_dispatch.cpp).
  HRESULT ForwardControl(const ForwardedControl& entry, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                         VARIANT* pvBufOut);
  HRESULT ConnectControl();
  HRESULT DisconnectControl();
  HRESULT SetProcessIdControl(const VARIANT* pvBufIn);
  HRESULT DisableButtonThreadControl(const VARIANT* pvBufIn);
  // Mapping and raster-block codes (mapping_controls.cpp).
  HRESULT AllocateRasterBlocks(BSTR strXMLIn, BSTR* strXMLOut);
  HRESULT AllocateVBuffer(BSTR strXMLIn);
  HRESULT ReleaseVBuffer(BSTR strXMLIn);
  // The adapter's data attached to the read (raster_read.cpp): a size
  // query, then the data; nothing when it has none.
  HRESULT FetchAttachedData(lld::LldHandle handle, std::vector<std::uint8_t>& data);

  // Unlocks the adapter when locked (clearing the busy flag if this client
  // owns it) and closes the device when open; `notice` sends the closing
  // notice before the close. False when the close failed.
  bool CloseDevice(bool notice);
  // The adapter's error code in an error XML, or `fallback` when it has none.
  static std::int32_t ErrorCodeOf(const platform::Bstr& error_xml, std::int32_t fallback);

  IHALScannerParent* m_pParent;
  BusyFlag& m_Busy;
  std::atomic<std::int32_t> m_lClientPID{0};
  std::atomic<std::uint32_t> m_dwClientSession{kSessionNeverSet};
  std::atomic<bool> m_bLocked{false};
  DeadClientStop m_deadClientStop;
  std::atomic<bool> m_bPollEnable{true};
  std::recursive_mutex m_csLock;
  std::map<std::string, platform::FileMapping> m_mapMMFiles;
  LldAdapter m_Adapter;
  std::atomic<bool> m_bConnected{false};
  std::atomic<lld::LldHandle> m_hDevice{0};
  std::string m_strSymbolicName;
  std::string m_strLLDName;
  std::string m_strFirmwareUpdater;
  bool m_bBackground;
  std::unique_ptr<common::MSXML6StoreSTL> m_pOperationStore;
  std::unique_ptr<common::MSXML6StoreSTL> m_pResultStore;
  platform::ComPtr<memmgr::IRasterBlocks> m_pRasterBlocks;
  // The locked client's raster buffers of its last reads, kept open while
  // that client reads into them again: opened afresh for each read, every
  // page of one would be faulted in again in this process. Two, for a client
  // whose payloads take turns (one filled while the other is emptied); the
  // one used longer ago makes room. Let go when the client unlocks, another
  // locks, or the device closes.
  struct KeptRaster {
    platform::ComPtr<memmgr::IVBuffer> buffer;
    std::string name;
    std::int32_t client = 0;
  };
  std::array<KeptRaster, 2> m_KeptRasters;
  std::size_t m_nOlderRaster = 0;
  // The same for the client's metadata buffer, which every read writes: a
  // side's read is otherwise opened, faulted in and unmapped anew.
  KeptRaster m_KeptMeta;
  void ForgetLastRaster();
};

class CMRVHALScanner : public CMRVHALScannerBase {
 public:
  CMRVHALScanner(IHALScannerParent* pParent, BusyFlag& busy, std::string strSymbolicName, std::string strLLDName,
                 std::string strFirmwareUpdater, bool bBackground)
      : CMRVHALScannerBase(pParent, busy, std::move(strSymbolicName), std::move(strLLDName),
                           std::move(strFirmwareUpdater), bBackground) {
    m_bModelScanner = true;
  }
};

}  // namespace hal
