// The framework's module interfaces that the in-process HAL module answers
// beside IMRVHAL: a pipeline source (IMRVModule), a memory manager for the
// HAL (IMRVMemMgr) and the locator of the settings plug-in (IMRVUIModule).
// Their type libraries lie outside the package; only the vtable half exists.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/text/bstr.h"

namespace inproc_hal {

using platform::BSTR;
using platform::guid;
using platform::HRESULT;
using platform::IID;
using platform::IUnknown;
using platform::VARIANT;

// IDispatch's id: the module answers it with its IMRVHAL interface.
inline constexpr IID IID_IDispatch = guid("{00020400-0000-0000-C000-000000000046}");

struct IMRVModule : IUnknown {
  using Parent = IUnknown;
  static constexpr IID kIid = guid("{699829B9-C68F-4EC1-8F14-63AA81244094}");

  // The same operation as IMRVHAL::Control.
  virtual HRESULT Control(std::int32_t lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                          VARIANT* pvBufOut) noexcept = 0;
  // Prepares the module for a pipeline run; a source module has no precursor.
  virtual HRESULT Configure(std::int32_t lModuleID, IUnknown* modPrecursor, IUnknown* modMemMgr,
                            IUnknown* modActvStatus, BSTR strSettings) noexcept = 0;
  // Fills the payload (a RasterBlocks object) with the next stretch of data.
  virtual HRESULT Produce(IUnknown* plData) noexcept = 0;

 protected:
  ~IMRVModule() = default;
};

struct IMRVMemMgr : IUnknown {
  using Parent = IUnknown;
  static constexpr IID kIid = guid("{DD4462D5-8845-4260-AD64-3F6F4D726759}");

  virtual HRESULT CreateMMFile(BSTR strName, std::int32_t lReqSize) noexcept = 0;
  virtual HRESULT ReleaseMMFile(BSTR strName) noexcept = 0;

 protected:
  ~IMRVMemMgr() = default;
};

struct IMRVUIModule : IUnknown {
  using Parent = IUnknown;
  static constexpr IID kIid = guid("{2A03A99C-C197-40AF-8B87-78F308E56CED}");

  // The full path of the settings plug-in.
  virtual HRESULT DLLPath(BSTR* strDLLPath) noexcept = 0;

 protected:
  ~IMRVUIModule() = default;
};

}  // namespace inproc_hal
