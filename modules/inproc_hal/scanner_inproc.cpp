// The HAL half of the module: lock rules, control codes, binding and Read.
#include "modules/inproc_hal/scanner_inproc.h"

#include <optional>

#include "common/logging/func_trace.h"
#include "common/xml/msxml6_store_stl.h"
#include "common/xml/xml_text.h"
#include "hal/interface/mrvhal_codes.h"
#include "modules/inproc_hal/bstr_utf8.h"
#include "modules/inproc_hal/hal_call_bound.h"
#include "modules/inproc_hal/hal_id_list.h"
#include "platform/com/class_registry.h"
#include "platform/process/process.h"

namespace inproc_hal {

using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::E_NOTIMPL;
using platform::E_OUTOFMEMORY;
using platform::E_UNEXPECTED;
using platform::S_OK;

CMRVHALScannerInProc::CMRVHALScannerInProc() { KES_TRACE_METHOD(trace, "ctor<ScanInProc>"); }

CMRVHALScannerInProc::~CMRVHALScannerInProc() { KES_LOG_INFO("~ctor(ScanInProc)"); }

// Hands out a counted reference of its own, taken under the mutex. Callers can then make a long
// HAL call without holding hal_mutex_; an empty pointer means that nothing is bound yet.
platform::ComPtr<hal::IMRVHAL> CMRVHALScannerInProc::Hal() const {
  std::lock_guard<std::mutex> hold(hal_mutex_);
  return hal_;
}

// Refuses a zero process id or a null status pointer first, then a missing binding, and only then
// forwards the call. The HAL's failure code is logged and returned unchanged.
HRESULT CMRVHALScannerInProc::raw_LockScanner(std::int32_t lPID, std::int32_t* lpStatus, std::uint32_t dwTimeout) {
  KES_LOG_INFO("LockScanner Entered");
  KES_LOG_DATA_INFO("LockScanner Params: PID = 0x%08X, DWORD dwTimeout = %d", static_cast<std::uint32_t>(lPID),
                    static_cast<int>(dwTimeout));
  if (lPID == 0 || lpStatus == nullptr) return E_INVALIDARG;
  platform::ComPtr<hal::IMRVHAL> bound = Hal();
  if (!bound) return E_NOTIMPL;
  HRESULT hr;
  {
    std::lock_guard<std::mutex> section(lock_section_);
    *lpStatus = 0;
    // Set before the HAL answers and not taken back on a failure, so it says that a lock was
    // forwarded, not that it was granted.
    locked_ = true;
    // The caller's waiting time goes to the deadline as well as to the HAL, which may rightly
    // spend that long waiting for the scanner.
    const HalCallDeadline bounded{std::chrono::milliseconds(dwTimeout)};
    hr = bound->LockScanner(lPID, lpStatus, dwTimeout);
  }
  if (hr < 0) {
    KES_LOG_ERROR("CMRVHALScannerInProc::raw_LockScanner HAL Service threw exception 0x%08X on LockScanner",
                  static_cast<std::uint32_t>(hr));
  }
  KES_LOG_INFO("LockScanner Exit. [0x%08X]", static_cast<std::uint32_t>(*lpStatus));
  return hr;
}

// Answers E_FAIL when no lock went through this object before, whatever the binding. The flag is
// cleared ahead of the call, so a second unlock gets E_FAIL even if the HAL failed the first.
HRESULT CMRVHALScannerInProc::raw_UnlockScanner(std::int32_t* lpStatus) {
  KES_LOG_INFO("UnlockScanner Entered");
  if (lpStatus == nullptr) return E_INVALIDARG;
  if (!locked_) return E_FAIL;
  platform::ComPtr<hal::IMRVHAL> bound = Hal();
  if (!bound) return E_NOTIMPL;
  HRESULT hr;
  {
    std::lock_guard<std::mutex> section(lock_section_);
    locked_ = false;
    *lpStatus = 0;
    const HalCallDeadline bounded;
    hr = bound->UnlockScanner(lpStatus);
  }
  if (hr < 0) {
    KES_LOG_ERROR("CMRVHALScannerInProc::raw_UnlockScanner HAL Service threw exception 0x%08X on UnlockScanner",
                  static_cast<std::uint32_t>(hr));
  }
  KES_LOG_INFO("UnlockScanner Exit. [0x%08X]", static_cast<std::uint32_t>(*lpStatus));
  return hr;
}

// The checks run in a fixed order: lock, boundary, binding. A caller with no lock and a bad
// boundary is told kHalNotLocked.
HRESULT CMRVHALScannerInProc::raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, std::int32_t lSessionBoundary) {
  HRESULT hr = S_OK;
  KES_TRACE_METHOD(trace, "raw_Read");
  if (trace) {
    trace->SetReturnHR(&hr, "strMMRasterName = %s, strMMMetaData = %s, lSessionBoundary = 0x%08X",
                       TraceText(strMMRasterName).c_str(), TraceText(strMMMetaData).c_str(),
                       static_cast<std::uint32_t>(lSessionBoundary));
  }
  if (!locked_) return hr = hal::kHalNotLocked;
  // 1 and 6 are both accepted; 0 and 7 are turned away before the HAL sees them.
  if (lSessionBoundary < 1 || lSessionBoundary > 6) return hr = hal::kHalBadBoundary;
  platform::ComPtr<hal::IMRVHAL> bound = Hal();
  if (!bound) return hr = E_UNEXPECTED;
  {
    const HalCallDeadline bounded;
    hr = bound->Read(strMMRasterName, strMMMetaData, lSessionBoundary);
  }
  if (hr < 0) {
    KES_LOG_ERROR("CMRVHALScannerInProc::raw_Read HAL Service threw exception 0x%08X on Read",
                  static_cast<std::uint32_t>(hr));
  }
  return hr;
}

// Sorts the control codes: those that aren't standard are forwarded or refused by one bit, the
// scanner list is answered here, a connect goes to Bind, codes from SET_PROCESS_ID upward are
// refused, and the rest go to the bound HAL.
HRESULT CMRVHALScannerInProc::raw_Control(std::int32_t lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                          VARIANT* pvBufOut) {
  HRESULT hr = S_OK;
  KES_TRACE_METHOD(trace, "raw_Control");
  if (trace) {
    trace->SetReturnHR(&hr, "lCC = 0x%08X, strXMLIn = \"%s\", strXMLOut = 0x%08X, pvBufIn = 0x%08X, pvBufOut = 0x%08X",
                       static_cast<std::uint32_t>(lCC), TraceText(strXMLIn).c_str(), TracePointer(strXMLOut),
                       TracePointer(pvBufIn), TracePointer(pvBufOut));
  }
  if (strXMLOut == nullptr || pvBufIn == nullptr || pvBufOut == nullptr) {
    KES_LOG_ERROR("NULL argument error");
    return hr = E_FAIL;
  }
  auto forward = [&](platform::ComPtr<hal::IMRVHAL>& bound) {
    // Writing the firmware is one call of many device exchanges: it keeps
    // the general call time-out.
    std::optional<HalCallDeadline> bounded;
    // The standard test comes first, so a code that isn't standard gets the deadline even if its
    // code part equals WRITE_FIRMWARE.
    if (!hal::control_is_standard(lCC) || hal::control_code(lCC) != hal::MRVHAL_CC_WRITE_FIRMWARE) bounded.emplace();
    HRESULT result = bound->Control(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
    if (result < 0) {
      KES_LOG_ERROR("CMRVHALScannerInProc::raw_Control HAL Service threw exception 0x%08X on Control",
                    static_cast<std::uint32_t>(result));
    }
    return result;
  };
  if (!hal::control_is_standard(lCC)) {
    // Tested before the binding: with bit 30 set the answer is E_NOTIMPL whether or not a HAL is
    // bound.
    if ((static_cast<std::uint32_t>(lCC) & 0x40000000u) != 0) return hr = E_NOTIMPL;
    platform::ComPtr<hal::IMRVHAL> bound = Hal();
    if (!bound) {
      KES_LOG_ERROR("No HAL Service opened");
      return hr = E_FAIL;
    }
    return hr = forward(bound);
  }
  KES_LOG_DATA_INFO("STANDARD CONTROL CODE: CC = 0x%02X, Flags = 0x%02X, Value = 0x%04X", hal::control_code(lCC),
                    hal::control_flags(lCC), hal::control_value(lCC));
  const std::uint32_t code = hal::control_code(lCC);
  // Needs no binding, so a client can ask for the list before it connects.
  if (code == hal::MRVHAL_CC_GET_SCANNERS) {
    std::optional<platform::Bstr> list = platform::Bstr::from_utf8(HalIdListXml());
    if (!list) return hr = E_OUTOFMEMORY;
    // Frees what the caller passed in before overwriting it, so *strXMLOut must be null or a real
    // BSTR on entry, never uninitialised.
    platform::SysFreeString(*strXMLOut);
    *strXMLOut = list->release();
    return hr = S_OK;
  }
  if (code == hal::MRVHAL_CC_CONNECT) return hr = Bind(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
  // Bind sends SET_PROCESS_ID to the HAL directly, so a client can't send it through here. With
  // that code at 35, 34 still passes this line and 35 doesn't.
  if (code >= hal::MRVHAL_CC_SET_PROCESS_ID) return hr = E_NOTIMPL;
  platform::ComPtr<hal::IMRVHAL> bound = Hal();
  if (!bound) return hr = E_NOTIMPL;
  return hr = forward(bound);
}

// Takes the class id from the text of the XML's root element, starts the HAL if none is bound, and
// forwards the connect. bind_mutex_ is held throughout, hal_mutex_ only for short copies, so Hal()
// on other threads needn't wait for a slow start.
HRESULT CMRVHALScannerInProc::Bind(std::int32_t lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                   VARIANT* pvBufOut) {
  std::lock_guard<std::mutex> binding(bind_mutex_);
  common::MSXML6StoreSTL store;
  if (!store.Initialize()) {
    KES_LOG_ERROR("Couldn't create an IXMLObj");
    return E_FAIL;
  }
  const std::string xml = Utf8(strXMLIn);
  if (xml.empty() || !store.LoadXML(xml.c_str()) || !store.GoToRoot()) {
    KES_LOG_ERROR("Couldn't seek to XML root");
    return E_FAIL;
  }
  std::string text;
  store.GetContextText(text);
  const std::string clsid_text = common::TrimXmlSpace(text);
  std::optional<std::u16string> wide = platform::utf8_to_utf16(clsid_text);
  platform::CLSID parsed{};
  if (!wide || platform::CLSIDFromString(wide->c_str(), &parsed) != S_OK) {
    KES_LOG_ERROR("Couldn't parse a CLSID from XML");
    return E_FAIL;
  }
  platform::ComPtr<hal::IMRVHAL> bound = Hal();
  {
    std::lock_guard<std::mutex> hold(hal_mutex_);
    hal_clsid_ = parsed;
  }
  // A later connect reuses the bound object, whatever class id its XML names.
  if (!bound) {
    const HalCallDeadline activation;  // a stopped HAL's listener takes the connection, never the call
    HRESULT hr = platform::CoCreateInstance(parsed, nullptr, platform::CLSCTX_LOCAL_SERVER, hal::IMRVHAL::kIid,
                                            bound.put_void());
    if (hr != S_OK) {
      KES_LOG_ERROR("Couldn't CoCreate a \"%s\"", clsid_text.c_str());
      return hr < 0 ? hr : E_FAIL;
    }
    platform::Bstr out;
    platform::Variant pid = platform::Variant::of_ui4(static_cast<std::uint32_t>(platform::current_process_id()));
    platform::Variant none;
    const HalCallDeadline bounded;
    // The HAL learns the process id before hal_ is set, so no other thread can reach it through
    // this object earlier.
    hr = bound->Control(hal::MRVHAL_CC_SET_PROCESS_ID, nullptr, out.put(), pid.get(), none.get());
    if (hr != S_OK) {
      // Left bound, the HAL would keep an object without a process id that
      // is never reaped; unbound, the next control 14 tries again.
      KES_LOG_ERROR("Couldn't CoCreate a \"%s\"", clsid_text.c_str());
      return hr;
    }
    std::lock_guard<std::mutex> hold(hal_mutex_);
    hal_ = bound;
  }
  KES_LOG_INFO("HAL Service Opened - \"%s\"", clsid_text.c_str());
  const HalCallDeadline bounded;
  // Sent on the first connect and on later ones, so the output and result come from the HAL. A
  // failure here leaves hal_ bound, and the next connect skips the activation.
  HRESULT hr = bound->Control(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
  if (hr < 0) {
    KES_LOG_ERROR("CMRVHALScannerInProc::raw_Control HAL Service threw exception 0x%08X on Control",
                  static_cast<std::uint32_t>(hr));
  }
  return hr;
}

}  // namespace inproc_hal
