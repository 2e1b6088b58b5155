// IMRVHAL: the interface through which every client of the scan path talks
// to a scanner's HAL, in process or through the HAL process. The HAL, the
// in-process module and the local-server proxy and stub share this
// declaration; the control codes and results are in mrvhal_codes.h.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/text/bstr.h"

namespace hal {

using platform::BSTR;
using platform::guid;
using platform::HRESULT;
using platform::IID;
using platform::VARIANT;

// The type library that declares IMRVHAL (kept for registration).
inline constexpr platform::GUID LIBID_MRVHALLib = guid("{9BE72FD6-6CEC-4E5F-8FBF-DD11A98B9A36}");

// Dual on the framework's side; here only its vtable half exists, since no
// caller of this package dispatches by name.
//
// Parameter directions, the same across a process boundary:
//   LockScanner:   lPID in, *lpStatus out, dwTimeout in
//   UnlockScanner: *lpStatus out
//   Control:       lCC in, strXMLIn in, *strXMLOut in/out (the caller frees
//                  what comes back; codes that answer nothing leave it as
//                  it was), *pvBufIn in, *pvBufOut in/out (its type goes in
//                  and may change: a number comes back as VT_UI4 or in the
//                  caller's VT_I4, a pass-through answer as a byte array)
//   Read:          all in
// A null pointer crosses as null: the HAL answers it as the local object would.
struct IMRVHAL : platform::IUnknown {
  using Parent = platform::IUnknown;
  static constexpr IID kIid = guid("{7844D642-12BB-435B-B110-636EBA93D706}");

  // Locks the scanner for client process lPID, waiting up to dwTimeout ms.
  virtual HRESULT LockScanner(std::int32_t lPID, std::int32_t* lpStatus, std::uint32_t dwTimeout) noexcept = 0;
  virtual HRESULT UnlockScanner(std::int32_t* lpStatus) noexcept = 0;
  // One control word (mrvhal_codes.h) with its strings and variants.
  virtual HRESULT Control(std::int32_t lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                          VARIANT* pvBufOut) noexcept = 0;
  // Reads raster data into the client's mapping strMMRasterName up to the
  // boundary level lSessionBoundary (1-6); the metadata goes to the mapping
  // strMMMetaData unless that is "None".
  virtual HRESULT Read(BSTR strMMRasterName, BSTR strMMMetaData, std::int32_t lSessionBoundary) noexcept = 0;

 protected:
  ~IMRVHAL() = default;
};

}  // namespace hal
