// Serving IMRVHAL calls that came over a connection.
#include "hal/remote/imrvhal_stub.h"

#include "hal/interface/mrvhal_codes.h"
#include "hal/remote/imrvhal_wire.h"
#include "hal/remote/mapping_check.h"
#include "platform/com/remote/call_context.h"

namespace hal {

namespace {

using platform::Bstr;
using platform::Variant;
using platform::remote::WireReader;
using platform::remote::WireWriter;

// The answer to a request that does not decode exactly; it is returned before the HAL object is
// called and before anything is written to `out`.
constexpr HRESULT kBadData = platform::RPC_X_BAD_STUB_DATA_HR;

// A process id a client states for itself must be its own. In-process
// callers (no connection) are not checked.
bool states_another_process(std::int32_t pid) {
  std::optional<platform::CallerIdentity> caller = platform::current_caller();
  // Zero passes as no stated id, so the HAL gives its own answer to it. With a caller of pid 500,
  // 0 and 500 pass and 501 is refused.
  return caller && pid != 0 && static_cast<std::uint32_t>(pid) != caller->pid;
}

// Controls 33 and 35 carry the client's process id in pvBufIn.
bool control_states_another_process(std::int32_t lCC, const VARIANT* pvBufIn) {
  auto word = static_cast<std::uint32_t>(lCC);
  // ulVal is meaningful only when vt is VT_UI4, so the type is tested before the value is read.
  if ((word & kControlNonStandard) != 0 || pvBufIn == nullptr || pvBufIn->vt != platform::VT_UI4) return false;
  std::uint32_t code = word & 0xFF;
  if (code != MRVHAL_CC_DISABLE_BUTTON_THREAD && code != MRVHAL_CC_SET_PROCESS_ID) return false;
  return states_another_process(static_cast<std::int32_t>(pvBufIn->ulVal));
}

}  // namespace

// The method number comes straight from the request, so an unknown one is answered without
// touching `in` or `out`. Read gets no writer because it has no outputs.
HRESULT ImrvhalStub::invoke(std::uint16_t method, WireReader& in, WireWriter& out) {
  switch (method) {
    case wire::kLockScanner:
      return lock(in, out);
    case wire::kUnlockScanner:
      return unlock(in, out);
    case wire::kControl:
      return control(in, out);
    case wire::kRead:
      return read(in);
    default:
      return platform::RPC_S_PROCNUM_OUT_OF_RANGE_HR;
  }
}

HRESULT ImrvhalStub::lock(WireReader& in, WireWriter& out) {
  std::int32_t pid = 0;
  std::uint8_t wants_status = 0;
  std::uint32_t timeout = 0;
  // The reads run in wire order and stop at the first that fails. Left-over bytes or a flag other
  // than 0 or 1 also refuse the request.
  if (!in.i32(pid) || !in.u8(wants_status) || !in.u32(timeout) || !in.at_end() || wants_status > 1) return kBadData;
  std::int32_t status = 0;
  // When another process's id is stated the HAL is not called; the status stays 0 and is still
  // sent if wanted, so the reply keeps the form the proxy reads.
  HRESULT hr = states_another_process(pid) ? platform::E_INVALIDARG
                                           : object_->LockScanner(pid, wants_status ? &status : nullptr, timeout);
  if (wants_status) out.i32(status);
  return hr;
}

HRESULT ImrvhalStub::unlock(WireReader& in, WireWriter& out) {
  std::uint8_t wants_status = 0;
  if (!in.u8(wants_status) || !in.at_end() || wants_status > 1) return kBadData;
  std::int32_t status = 0;
  // The HAL sees a null exactly when the client passed one and so answers it itself.
  HRESULT hr = object_->UnlockScanner(wants_status ? &status : nullptr);
  if (wants_status) out.i32(status);
  return hr;
}

HRESULT ImrvhalStub::control(WireReader& in, WireWriter& out) {
  std::int32_t code = 0;
  Bstr xml_in, xml_out;
  std::uint8_t present = 0;
  Variant buf_in, buf_out;
  if (!in.i32(code) || !in.bstr(xml_in) || !in.u8(present)) return kBadData;
  // An unknown bit such as 0x08 could announce a field this code can't place, so it is refused
  // before the optional fields are read.
  if ((present & ~(wire::kHasXmlOut | wire::kHasBufIn | wire::kHasBufOut)) != 0) return kBadData;
  if ((present & wire::kHasXmlOut) != 0 && !in.bstr(xml_out)) return kBadData;
  if ((present & wire::kHasBufIn) != 0 && !in.variant(*buf_in.get())) return kBadData;
  if ((present & wire::kHasBufOut) != 0 && !in.variant(*buf_out.get())) return kBadData;
  if (!in.at_end()) return kBadData;

  // *strXMLOut is in/out: the HAL may free what it holds and put its answer there.
  BSTR xml_out_value = xml_out.release();
  // A slot is null when the client's pointer was null; a pointer to an empty local would hide that
  // from the HAL.
  BSTR* xml_out_slot = (present & wire::kHasXmlOut) != 0 ? &xml_out_value : nullptr;
  VARIANT* buf_in_slot = (present & wire::kHasBufIn) != 0 ? buf_in.get() : nullptr;
  VARIANT* buf_out_slot = (present & wire::kHasBufOut) != 0 ? buf_out.get() : nullptr;
  // This value stands when the mapping check passes but the control states another process's id;
  // the other two outcomes overwrite it.
  HRESULT hr = platform::E_INVALIDARG;
  if (!ControlNamesCallersMapping(code, xml_in.get())) {
    hr = platform::E_ACCESSDENIED;
  } else if (!control_states_another_process(code, buf_in_slot)) {
    hr = object_->Control(code, xml_in.get(), xml_out_slot, buf_in_slot, buf_out_slot);
  }
  // Takes back whatever the HAL left in the slot, so it is freed on every way out. After a refusal
  // it is the client's own text, which goes back unchanged.
  xml_out.reset(xml_out_value);
  if (xml_out_slot != nullptr) out.bstr(xml_out.get());
  // By now the text may already be in `out`. It has to go as well, because the proxy takes a
  // failed result as it stands only when the reply is empty.
  if (buf_out_slot != nullptr && !out.variant(buf_out.value())) {
    // The HAL left a type the interface does not carry: say so, send no answer.
    out.bytes().clear();
    return platform::DISP_E_BADVARTYPE;
  }
  return hr;
}

HRESULT ImrvhalStub::read(WireReader& in) {
  Bstr raster, meta;
  std::int32_t boundary = 0;
  if (!in.bstr(raster) || !in.bstr(meta) || !in.i32(boundary) || !in.at_end()) return kBadData;
  // Both names are checked before the HAL sees either, so one foreign mapping refuses the whole
  // call. A null name passes and is left to the HAL.
  if (!MappingIsCallers(raster.get()) || !MappingIsCallers(meta.get())) return platform::E_ACCESSDENIED;
  return object_->Read(raster.get(), meta.get(), boundary);
}

std::unique_ptr<platform::remote::InterfaceStub> make_imrvhal_stub(platform::IUnknown* object) {
  platform::ComPtr<IMRVHAL> typed;
  // A null object or one without IMRVHAL gives no stub. `typed` holds a reference of its own,
  // which moves into the stub and keeps the object alive as long as it.
  if (object == nullptr || platform::FAILED(object->QueryInterface(IMRVHAL::kIid, typed.put_void()))) return nullptr;
  return std::make_unique<ImrvhalStub>(std::move(typed));
}

}  // namespace hal
