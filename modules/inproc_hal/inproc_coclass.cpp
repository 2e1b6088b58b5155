/*
 * Puts the COM face on the module's scanner operations. A call passes through Guarded to the
 * CMRVHALScannerInProc operation with its arguments unchanged, and an exception thrown there comes
 * back as an HRESULT. Interface lookup goes through ComObject, with one id redirected first.
 * ModuleUsage is the count shared by the class factory, the live objects and the unload test.
 */
#include "modules/inproc_hal/inproc_coclass.h"

#include <new>

namespace inproc_hal {

namespace {

// No exception leaves an interface method: a failure inside is its HRESULT.
template <class Call>
HRESULT Guarded(Call&& call) noexcept {
  // These methods are noexcept, so an exception that got past here would end the process.
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return platform::E_OUTOFMEMORY;
  } catch (...) {
    return platform::E_FAIL;
  }
}

}  // namespace

platform::ServerUsage& ModuleUsage() {
  // Made on first use, so it is ready however early a caller asks, and every caller gets the same
  // object.
  static platform::ServerUsage usage;
  return usage;
}

HRESULT CMRVHALDUNE9XInProc::QueryInterface(const IID& iid, void** object) noexcept {
  // IDispatch isn't among the class's listed interfaces, so its id is swapped for IMRVHAL's before
  // the lookup.
  if (iid == IID_IDispatch) return ComObject::QueryInterface(hal::IMRVHAL::kIid, object);
  return ComObject::QueryInterface(iid, object);
}

HRESULT CMRVHALDUNE9XInProc::LockScanner(std::int32_t lPID, std::int32_t* lpStatus, std::uint32_t dwTimeout) noexcept {
  return Guarded([&] { return raw_LockScanner(lPID, lpStatus, dwTimeout); });
}
HRESULT CMRVHALDUNE9XInProc::UnlockScanner(std::int32_t* lpStatus) noexcept {
  return Guarded([&] { return raw_UnlockScanner(lpStatus); });
}
HRESULT CMRVHALDUNE9XInProc::Control(std::int32_t lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                     VARIANT* pvBufOut) noexcept {
  return Guarded([&] { return raw_Control(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut); });
}
HRESULT CMRVHALDUNE9XInProc::Read(BSTR strMMRasterName, BSTR strMMMetaData, std::int32_t lSessionBoundary) noexcept {
  return Guarded([&] { return raw_Read(strMMRasterName, strMMMetaData, lSessionBoundary); });
}
HRESULT CMRVHALDUNE9XInProc::CreateMMFile(BSTR strName, std::int32_t lReqSize) noexcept {
  // The qualified name is needed: plain CreateMMFile would name this method and call itself
  // without end. ReleaseMMFile, Configure and Produce are qualified for the same reason.
  return Guarded([&] { return CMRVHALScannerInProc::CreateMMFile(strName, lReqSize); });
}
HRESULT CMRVHALDUNE9XInProc::ReleaseMMFile(BSTR strName) noexcept {
  return Guarded([&] { return CMRVHALScannerInProc::ReleaseMMFile(strName); });
}
HRESULT CMRVHALDUNE9XInProc::DLLPath(BSTR* strDLLPath) noexcept {
  return Guarded([&] { return raw_DLLPath(strDLLPath); });
}
HRESULT CMRVHALDUNE9XInProc::Configure(std::int32_t lModuleID, IUnknown* modPrecursor, IUnknown* modMemMgr,
                                       IUnknown* modActvStatus, BSTR strSettings) noexcept {
  return Guarded([&] {
    return CMRVHALScannerInProc::Configure(lModuleID, modPrecursor, modMemMgr, modActvStatus, strSettings);
  });
}
HRESULT CMRVHALDUNE9XInProc::Produce(IUnknown* plData) noexcept {
  return Guarded([&] { return CMRVHALScannerInProc::Produce(plData); });
}

}  // namespace inproc_hal
