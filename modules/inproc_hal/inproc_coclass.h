// CMRVHALDUNE9XInProc: the module's one COM class. Its four interfaces
// reach the CMRVHALScannerInProc operations of the same names; IDispatch
// is answered with the IMRVHAL interface.
#pragma once

#include "modules/inproc_hal/scanner_inproc.h"
#include "platform/com/com_object.h"
#include "platform/com/server_module.h"

namespace inproc_hal {

// DllGetClassObject compares the requested class with this id and refuses others.
inline constexpr platform::CLSID CLSID_MRVHALDUNE9XInProc = platform::guid("{75C90264-6FAB-4C68-91AF-27A8CCBC8D27}");

// The objects and locks that keep the module loaded.
platform::ServerUsage& ModuleUsage();

// Joins two halves: ComObject brings the interfaces and the reference count, CMRVHALScannerInProc
// the operations behind them.
class CMRVHALDUNE9XInProc final
    : public platform::ComObject<CMRVHALDUNE9XInProc, hal::IMRVHAL, IMRVMemMgr, IMRVUIModule, IMRVModule>,
      public CMRVHALScannerInProc {
 public:
  // Takes a hold on the module's usage, so DllCanUnloadNow answers S_FALSE while an instance
  // lives.
  CMRVHALDUNE9XInProc() : hold_(ModuleUsage()) {}

  HRESULT QueryInterface(const IID& iid, void** object) noexcept override;
  // One override serves each interface base, so a reference taken through one interface can be
  // released through another.
  std::uint32_t AddRef() noexcept override { return ComObject::AddRef(); }
  std::uint32_t Release() noexcept override { return ComObject::Release(); }

  // Gives the operations half this object's own memory-manager interface. No reference is added,
  // so the pointer is good only as long as the object.
  IMRVMemMgr* MemMgr() override { return this; }

  HRESULT LockScanner(std::int32_t lPID, std::int32_t* lpStatus, std::uint32_t dwTimeout) noexcept override;
  HRESULT UnlockScanner(std::int32_t* lpStatus) noexcept override;
  // IMRVHAL and IMRVModule both have this operation, and the one override answers for both.
  HRESULT Control(std::int32_t lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                  VARIANT* pvBufOut) noexcept override;
  HRESULT Read(BSTR strMMRasterName, BSTR strMMMetaData, std::int32_t lSessionBoundary) noexcept override;
  HRESULT CreateMMFile(BSTR strName, std::int32_t lReqSize) noexcept override;
  HRESULT ReleaseMMFile(BSTR strName) noexcept override;
  HRESULT DLLPath(BSTR* strDLLPath) noexcept override;
  HRESULT Configure(std::int32_t lModuleID, IUnknown* modPrecursor, IUnknown* modMemMgr, IUnknown* modActvStatus,
                    BSTR strSettings) noexcept override;
  HRESULT Produce(IUnknown* plData) noexcept override;

 private:
  platform::ServerUsageHold hold_;
};

}  // namespace inproc_hal
