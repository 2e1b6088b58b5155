// raw_Control: the control word, the codes the HAL answers itself and the
// codes it hands on to the LLD adapter.
#include <cstdio>
#include <limits>

#include "hal/interface/mrvhal_codes.h"
#include "common/logging/func_trace.h"
#include "hal/scanner/bstr_text.h"
#include "hal/scanner/output_variant.h"
#include "hal/scanner/pass_through.h"
#include "hal/scanner/scanner_base.h"
#include "lld/util/lld_errors.h"
#include "platform/com/remote/call_context.h"
#include "platform/process/session.h"

namespace hal {

using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::E_NOTIMPL;
using platform::E_OUTOFMEMORY;
using platform::S_OK;

// Answers a control word: some codes are handled on the spot, the others are looked up with
// FindForwardedControl and run by ForwardControl, which shapes one adapter call after the table
// entry. ConnectControl and DisconnectControl hold m_csLock while they open or close the device.
// The handle and flag that ConnectControl stores are what ForwardControl reads later, so a client
// connects before it sends codes that need the device. SetProcessIdControl and
// DisableButtonThreadControl take a process id from pvBufIn, which must be a VT_UI4.
HRESULT CMRVHALScannerBase::raw_Control(std::int32_t lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                        VARIANT* pvBufOut) {
  HRESULT hr = S_OK;
  KES_TRACE_METHOD(trace, "CMRVHALScannerBase::raw_Control");
  if (trace) {
    // The trace gets the address of hr, not its value, which is why each return below assigns hr
    // first.
    trace->SetReturnHR(&hr, "lCC = 0x%08X, strXMLIn = \"%s\", strXMLOut = %p, pvBufIn = %p, pvBufOut = %p",
                       static_cast<std::uint32_t>(lCC), Utf8Of(strXMLIn).c_str(),
                       static_cast<void*>(strXMLOut), static_cast<void*>(pvBufIn), static_cast<void*>(pvBufOut));
  }
  // Checked for every code, including those that use none of the three, so a client has to pass
  // valid pointers even for a plain connect.
  if (strXMLOut == nullptr || pvBufIn == nullptr || pvBufOut == nullptr) return hr = E_FAIL;
  if (!control_is_standard(lCC)) return hr = E_NOTIMPL;
  const std::uint32_t code = control_code(lCC);
  KES_LOG_INFO("STANDARD CONTROL CODE: CC: 0x%02X, Flags: 0x%02X, Value: 0x%04X", code, control_flags(lCC),
               control_value(lCC));
  switch (code) {
    case MRVHAL_CC_CONNECT: return hr = ConnectControl();
    case MRVHAL_CC_DISCONNECT: return hr = DisconnectControl();
    case MRVHAL_CC_ALLOCATE_RBLOCKS: return hr = AllocateRasterBlocks(strXMLIn, strXMLOut);
    case MRVHAL_CC_RELEASE_RBLOCKS:
      m_pRasterBlocks = nullptr;
      return hr = S_OK;
    case MRVHAL_CC_ALLOCATEVBUFF: return hr = AllocateVBuffer(strXMLIn);
    case MRVHAL_CC_RELEASEVBUFF: return hr = ReleaseVBuffer(strXMLIn);
    case MRVHAL_CC_DISABLE_BUTTON_THREAD: return hr = DisableButtonThreadControl(pvBufIn);
    case MRVHAL_CC_ENABLE_BUTTON_THREAD:
      // Without a parent there is no registration to drop, and the code still succeeds.
      if (m_pParent != nullptr) m_pParent->RemoveScannerRegistration(this);
      return hr = S_OK;
    case MRVHAL_CC_SET_PROCESS_ID: return hr = SetProcessIdControl(pvBufIn);
    default: break;
  }
  const ForwardedControl* entry = FindForwardedControl(code);
  // 1, 2 and 36-255 do nothing.
  if (entry == nullptr) return hr = S_OK;
  return hr = ForwardControl(*entry, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
}

// Checks the adapter, the input type and the output type before the adapter is called, so a call
// refused for one of them never gets that far. What the adapter answers is then copied to the
// client's slots, and its error text decides some of the results.
HRESULT CMRVHALScannerBase::ForwardControl(const ForwardedControl& entry, BSTR strXMLIn, BSTR* strXMLOut,
                                           VARIANT* pvBufIn, VARIANT* pvBufOut) {
  if (!m_Adapter.bound()) return E_FAIL;
  // Entries without a device, such as MRVHAL_CC_GET_SCANNERS, pass 0 and so work before any
  // connect.
  const lld::LldHandle handle = entry.device_handle ? m_hDevice.load() : 0;
  // An unopened scanner has a status of its own: the client gets the number 0 along with the
  // failure, and the adapter isn't asked.
  if (entry.code == MRVHAL_CC_STATUS && !m_bConnected.load()) {
    StoreNumber(pvBufOut, 0);
    KES_LOG_ERROR("MRVHAL_CC_STATUS: Scanner is not opened");
    return E_FAIL;
  }

  // What goes in.
  BSTR in_string = nullptr;
  const void* in_buffer = nullptr;
  std::uint32_t in_size = 0;
  // Declared outside the switch because in_buffer points at them until the adapter call has
  // returned.
  std::uint32_t in_ui4 = 0;
  std::int64_t in_i8 = 0;
  switch (entry.input) {
    case ControlInput::kNoInput:
      break;
    case ControlInput::kInString:
      in_string = strXMLIn;
      break;
    // Takes the string here and falls through for the number; the pass-through case below does the
    // same with its byte array.
    case ControlInput::kInStringAndUi4:
      in_string = strXMLIn;
      [[fallthrough]];
    case ControlInput::kInUi4:
      if (pvBufIn->vt != platform::VT_UI4) return E_FAIL;
      in_ui4 = pvBufIn->ulVal;
      in_buffer = &in_ui4;
      in_size = sizeof in_ui4;
      break;
    // Another type is no error here; the adapter then gets a null buffer of size 0.
    case ControlInput::kInOptionalUi4:
      if (pvBufIn->vt == platform::VT_UI4) {
        in_ui4 = pvBufIn->ulVal;
        in_buffer = &in_ui4;
        in_size = sizeof in_ui4;
      }
      break;
    case ControlInput::kInI8:
      if (pvBufIn->vt != platform::VT_I8) return E_FAIL;
      in_i8 = pvBufIn->llVal;
      in_buffer = &in_i8;
      in_size = sizeof in_i8;
      break;
    case ControlInput::kInPassThrough:
      in_string = strXMLIn;
      [[fallthrough]];
    case ControlInput::kInByteArray: {
      // The array has to pass this check before byte_array_bytes looks into it.
      if (platform::check_byte_array(*pvBufIn) != platform::ByteArrayFault::kNone) return E_FAIL;
      std::span<std::uint8_t> bytes = platform::byte_array_bytes(*pvBufIn);
      in_buffer = bytes.empty() ? nullptr : bytes.data();
      in_size = static_cast<std::uint32_t>(bytes.size());
      break;
    }
  }

  // Where the answer goes.
  const bool wants_string = entry.output == ControlOutput::kOutString ||
                            entry.output == ControlOutput::kOutStringAndNumber ||
                            entry.output == ControlOutput::kOutStringAndPassThrough;
  const bool wants_number = entry.output == ControlOutput::kOutNumber || entry.output == ControlOutput::kOutCheckedNumber ||
                            entry.output == ControlOutput::kOutStringAndNumber;
  // Tested before the call, so a client with the wrong type in pvBufOut is refused without the
  // device being polled.
  if (entry.output == ControlOutput::kOutCheckedNumber && pvBufOut->vt != platform::VT_I4 &&
      pvBufOut->vt != platform::VT_UI4) {
    return E_INVALIDARG;
  }
  std::uint32_t out_number = 0;
  std::uint32_t out_size = 0;
  void* out_buffer = nullptr;
  // Stays null when no number or array is wanted. Otherwise out_size goes in as the room available
  // and is read again after the call.
  std::uint32_t* out_size_slot = nullptr;
  if (wants_number) {
    out_buffer = &out_number;
    out_size = sizeof out_number;
    out_size_slot = &out_size;
  }
  bool pass_array = false;
  if (entry.input == ControlInput::kInPassThrough) {
    std::optional<PassThroughWords> words = ParsePassThroughWords(Utf8Of(strXMLIn));
    if (!words) return kHalAdapterFailed;
    // Only a word1 of 1 asks for an answer array, and word3 is its size in bytes. With any other
    // word1, pvBufOut is left alone and the adapter gets no output buffer.
    if (words->word1 == 1) {
      // The answer array is as large as the client asks, within reason.
      if (words->word3 > kPassThroughMaxBytes) {
        KES_LOG_ERROR("MRVHAL_CC_PASS_THROUGH: answer of %u bytes refused", words->word3);
        return E_INVALIDARG;
      }
      // The client's old value is gone from here on, even if the adapter call fails later.
      platform::VariantClear(pvBufOut);
      if (platform::make_byte_array(pvBufOut, words->word3, platform::FADF_FIXEDSIZE) != S_OK) return E_OUTOFMEMORY;
      // The adapter writes straight into the client's array, so nothing is copied afterwards. If
      // 512 bytes were asked for and the adapter sets out_size to 40, ShrinkByteArray is called
      // with 40.
      out_buffer = pvBufOut->parray->pvData;
      out_size = words->word3;
      out_size_slot = &out_size;
      pass_array = true;
    }
  }

  platform::Bstr out_string;
  platform::Bstr error;
  const bool ok = m_Adapter.Control(handle, entry.lld_code, in_string, wants_string ? out_string.put() : nullptr,
                                    in_buffer, in_size, out_buffer, out_size_slot, error);
  // Worked out before the string is moved away, and acted on before `ok` is looked at: a failed
  // call can still hand its answer string to the client.
  const bool answered = wants_string && !out_string.is_null();
  if (answered) ReplaceString(strXMLOut, std::move(out_string));

  if (ok) {
    if (wants_number) StoreNumber(pvBufOut, out_number);
    if (pass_array) ShrinkByteArray(pvBufOut, out_size);
    switch (entry.success_log) {
      case ControlSuccessLog::kLogOutString:
        // Reads the client's slot because out_string may have been moved into it above.
        KES_LOG_INFO("%s: \"%s\"", entry.log_name, wants_string ? Utf8Of(*strXMLOut).c_str() : "");
        break;
      case ControlSuccessLog::kLogNumber:
        KES_LOG_INFO("%s: \"%u\"", entry.log_name, out_number);
        break;
      case ControlSuccessLog::kLogBareName:
        KES_LOG_INFO("%s", entry.log_name);
        break;
      case ControlSuccessLog::kLogErrorXml:
        KES_LOG_INFO("%s: \"%s\"", entry.log_name, Utf8Of(error).c_str());
        break;
    }
    return S_OK;
  }

  // A failed MRVHAL_CC_CONTROL is not logged here.
  if (entry.code != MRVHAL_CC_CONTROL) {
    KES_LOG_ERROR("%s Failed: \"%s\"", entry.log_name, error.is_null() ? "NULL" : Utf8Of(error).c_str());
  }
  // The sensor poll has no output string in its table entry, so the error text can take the slot.
  // It is copied because `error` is read again below.
  if (entry.code == MRVHAL_CC_POLL_SENSOR && !error.is_null()) ReplaceString(strXMLOut, platform::Bstr(error));
  // A maintenance run that did not start says why (an adapter without it
  // says it does not implement it), where its answer would have been.
  const bool maintenance = entry.code == MRVHAL_CC_START_CALIBRATION || entry.code == MRVHAL_CC_START_CLEANING;
  // An answer that the adapter did give is kept; the error text only fills in for a missing one.
  if (maintenance && !answered && strXMLOut != nullptr && !error.is_null()) {
    ReplaceString(strXMLOut, platform::Bstr(error));
  }
  // Only setting the current values turns "in use" into busy; for other codes it stays an adapter
  // failure.
  if (entry.code == MRVHAL_CC_SET_CURRENT && ErrorCodeOf(error, 0) == lld::LLD_ERR_IN_USE) return kHalBusy;
  return kHalAdapterFailed;
}

HRESULT CMRVHALScannerBase::ConnectControl() {
  if (!m_Adapter.bound()) return E_FAIL;
  // Comes before the check for an open device, so while the flag is set even a client that is
  // already connected gets busy.
  if (m_Busy.IsSet()) return kHalBusy;
  // Held from the check through the open, so two connects at once can't both open a device.
  std::lock_guard lock(m_csLock);
  // A second connect keeps the device already open: opening another would
  // leave the first one open for good.
  if (m_bConnected.load()) {
    KES_LOG_INFO("Already connected to scanner: %s", m_strSymbolicName.c_str());
    return S_OK;
  }
  KES_LOG_INFO("Attempting to connect to scanner: %s", m_strSymbolicName.c_str());
  platform::Bstr name = platform::Bstr::from_utf8(m_strSymbolicName).value_or(platform::Bstr());
  lld::LldHandle handle = 0;
  // Goes in as the room for the handle and must come back unchanged; a different size counts as no
  // handle.
  std::uint32_t size = sizeof handle;
  platform::Bstr error;
  bool opened =
      m_Adapter.Control(0, lld::LLD_CC_OPEN_DEVICE, name.get(), nullptr, nullptr, 0, &handle, &size, error);
  if (opened && (handle == 0 || size != sizeof handle)) {
    // A success without a handle opened nothing we could ever close.
    opened = false;
  }
  if (opened) {
    m_hDevice = handle;
    m_bConnected = true;
    return S_OK;
  }
  KES_LOG_ERROR("Failed connecting to scanner: %s", m_strSymbolicName.c_str());
  // Only "in use" is told apart, so that the client can see that the scanner exists but is taken.
  return ErrorCodeOf(error, 0) == lld::LLD_ERR_IN_USE ? kHalBusy : E_FAIL;
}

HRESULT CMRVHALScannerBase::DisconnectControl() {
  std::lock_guard lock(m_csLock);
  // Called with m_csLock already held, just as ConnectControl holds it while opening.
  if (!CloseDevice(false)) return E_FAIL;
  return S_OK;
}

HRESULT CMRVHALScannerBase::SetProcessIdControl(const VARIANT* pvBufIn) {
  if (pvBufIn->vt != platform::VT_UI4) {
    KES_LOG_ERROR("MRVHAL_CC_SET_PROCESS_ID Failed: incorrect type for Process Id");
    return E_FAIL;
  }
  // Reached only with the right type, so a refused call leaves both the client's process id and
  // its session as they were.
  m_lClientPID = static_cast<std::int32_t>(pvBufIn->ulVal);
  // The client's own session, so that the lock rule refuses a client of
  // another session (the console's at this moment would let it in).
  m_dwClientSession = platform::caller_session();
  return S_OK;
}

HRESULT CMRVHALScannerBase::DisableButtonThreadControl(const VARIANT* pvBufIn) {
  if (pvBufIn->vt != platform::VT_UI4) {
    KES_LOG_ERROR("MRVHAL_CC_DISABLE_BUTTON_THREAD Failed: incorrect type for Process Id");
    return E_FAIL;
  }
  // The id is that of the process to register, taken from the argument and not from m_lClientPID.
  // Without a parent nothing is registered and the call still succeeds.
  if (m_pParent != nullptr) m_pParent->AddScannerRegistration(this, static_cast<std::int32_t>(pvBufIn->ulVal));
  return S_OK;
}

}  // namespace hal
