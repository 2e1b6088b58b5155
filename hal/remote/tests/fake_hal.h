// An IMRVHAL that tells what reached it: Control answers with a text naming
// every argument as it arrived (null apart from empty), writes pvBufOut as
// the code asks, and passes chosen results back; LockScanner and Read
// answer as the HAL does for null pointers and bad levels.
#pragma once

#include <cstdio>
#include <string>

#include "hal/interface/mrvhal.h"
#include "hal/interface/mrvhal_codes.h"
#include "platform/com/com_object.h"

namespace hal::testing {

inline constexpr platform::CLSID kFakeHalClass = platform::guid("{5A0E3B57-6F2C-4D1B-9C3E-2B7A41D0C201}");

// Control codes of the fake.
inline constexpr std::int32_t kFakeAnswerValue = 3;      // pvBufOut's value field = 0x1234, its type kept
inline constexpr std::int32_t kFakeAnswerArray = 30;     // pvBufOut = a byte array {1, 2, 3}
inline constexpr std::int32_t kFakeNothing = 1;          // outputs left as they were
inline constexpr std::int32_t kFakeAdapterFailed = 12;   // returns 12
inline constexpr std::int32_t kFakeBusy = 170;           // returns 170

inline std::string describe_bstr(BSTR text) {
  if (text == nullptr) return "null";
  std::string out = "'";
  for (std::uint32_t i = 0; i < platform::SysStringLen(text); ++i) out += static_cast<char>(text[i]);
  return out + "'";
}

inline std::string describe_variant(const VARIANT* value) {
  if (value == nullptr) return "null";
  char text[64];
  if (value->vt == (platform::VT_ARRAY | platform::VT_UI1)) {
    std::snprintf(text, sizeof text, "array:%u",
                  value->parray == nullptr ? 0xFFFFFFFFu : value->parray->rgsabound[0].cElements);
  } else {
    std::snprintf(text, sizeof text, "%u:%lld", value->vt, static_cast<long long>(value->llVal));
  }
  return text;
}

class FakeHal final : public platform::ComObject<FakeHal, IMRVHAL> {
 public:
  HRESULT LockScanner(std::int32_t lPID, std::int32_t* lpStatus, std::uint32_t) noexcept override {
    if (lPID == 0 || lpStatus == nullptr) return platform::E_INVALIDARG;
    *lpStatus = 0;
    return platform::S_OK;
  }
  HRESULT UnlockScanner(std::int32_t* lpStatus) noexcept override {
    if (lpStatus == nullptr) return platform::E_INVALIDARG;
    *lpStatus = 0;
    return platform::S_OK;
  }
  HRESULT Control(std::int32_t lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                  VARIANT* pvBufOut) noexcept override {
    std::string seen = "in=" + describe_bstr(strXMLIn) +
                       " out=" + (strXMLOut == nullptr ? std::string("absent") : describe_bstr(*strXMLOut)) +
                       " bufin=" + describe_variant(pvBufIn) + " bufout=" + describe_variant(pvBufOut);
    last_seen_ = seen;
    if (strXMLOut == nullptr || pvBufIn == nullptr || pvBufOut == nullptr) return platform::E_FAIL;
    if (lCC == kFakeNothing) return platform::S_OK;
    std::optional<platform::Bstr> answer = platform::Bstr::from_utf8(seen);
    platform::SysFreeString(*strXMLOut);
    *strXMLOut = answer ? answer->release() : nullptr;
    if (lCC == kFakeAnswerValue) {
      // As the HAL does: a number keeps a caller's VT_I4 or VT_UI4, anything else is cleared first.
      if (pvBufOut->vt != platform::VT_I4 && pvBufOut->vt != platform::VT_UI4) {
        platform::VariantClear(pvBufOut);
        pvBufOut->vt = platform::VT_UI4;
      }
      pvBufOut->ulVal = 0x1234;
    }
    if (lCC == kFakeAnswerArray) {
      if (platform::FAILED(platform::make_byte_array(pvBufOut, 3, platform::FADF_FIXEDSIZE))) return platform::E_OUTOFMEMORY;
      for (std::uint8_t i = 0; i < 3; ++i) platform::byte_array_bytes(*pvBufOut)[i] = static_cast<std::uint8_t>(i + 1);
    }
    if (lCC == kFakeAdapterFailed) return kHalAdapterFailed;
    if (lCC == kFakeBusy) return kHalBusy;
    return platform::S_OK;
  }
  HRESULT Read(BSTR strMMRasterName, BSTR strMMMetaData, std::int32_t lSessionBoundary) noexcept override {
    last_seen_ = "raster=" + describe_bstr(strMMRasterName) + " meta=" + describe_bstr(strMMMetaData);
    if (lSessionBoundary < 1 || lSessionBoundary > 6) return kHalBadBoundary;
    return platform::S_OK;
  }

  const std::string& last_seen() const { return last_seen_; }

 private:
  std::string last_seen_;
};

}  // namespace hal::testing
