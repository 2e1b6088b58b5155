// CMRVHALScannerInProc: the in-process HAL module's logic. It answers
// control 0 itself, binds to the HAL process named by control 14's class id
// (telling it this process's id with control 35), forwards the HAL calls,
// and serves as a pipeline source that reads pages into a payload.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/logging/log_client.h"
#include "framework/memmgr/memmgr_interfaces.h"
#include "hal/interface/mrvhal.h"
#include "modules/inproc_hal/module_interfaces.h"
#include "platform/com/com_ptr.h"

namespace inproc_hal {

class CMRVHALScannerInProc {
  DUNE9X_LOGGING_BLOCK("CMRVHALScannerInProc Interface")

 public:
  CMRVHALScannerInProc();
  virtual ~CMRVHALScannerInProc();
  CMRVHALScannerInProc(const CMRVHALScannerInProc&) = delete;
  CMRVHALScannerInProc& operator=(const CMRVHALScannerInProc&) = delete;

  virtual IMRVMemMgr* MemMgr() { return nullptr; }

  virtual HRESULT raw_LockScanner(std::int32_t lPID, std::int32_t* lpStatus, std::uint32_t dwTimeout);
  virtual HRESULT raw_UnlockScanner(std::int32_t* lpStatus);
  virtual HRESULT raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, std::int32_t lSessionBoundary);
  virtual HRESULT raw_Control(std::int32_t lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);
  virtual HRESULT Configure(std::int32_t lModuleID, IUnknown* modPrecursor, IUnknown* modMemMgr,
                            IUnknown* modActvStatus, BSTR strSettings);
  virtual HRESULT Produce(IUnknown* plData);
  virtual HRESULT CreateMMFile(BSTR strName, std::int32_t lReqSize);
  virtual HRESULT ReleaseMMFile(BSTR strName);
  virtual HRESULT raw_DLLPath(BSTR* strDLLPath);

  HRESULT SendHALControl(std::int32_t lControlCode, BSTR strXMLIn);

 private:
  HRESULT Bind(std::int32_t lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);
  platform::ComPtr<hal::IMRVHAL> Hal() const;
  HRESULT CreateMetaBuffer();
  HRESULT CopyMetadata(memmgr::IRasterBlocks* blocks, memmgr::IRasterBlockDescriptor* descriptor);
  // The pipeline's activity asks the run to stop.
  bool StopAsked() const;
  // Cancels the HAL's operation and marks the payload as the job's end.
  HRESULT Stopped(memmgr::IRasterBlocks* blocks);

  // The bound HAL: set once by a successful binding, kept for the object's life.
  mutable std::mutex hal_mutex_;
  platform::ComPtr<hal::IMRVHAL> hal_;
  platform::CLSID hal_clsid_{};
  // Serialises bindings, so two threads' control 14 make one HAL.
  std::mutex bind_mutex_;
  // Held around the forwarding of LockScanner and UnlockScanner.
  std::mutex lock_section_;
  std::atomic<bool> locked_{false};
  platform::ComPtr<memmgr::IVBuffer> meta_;
  platform::ComPtr<memmgr::IActivityStatus> activity_;
};

}  // namespace inproc_hal
