// The client's IMRVHAL over a call channel.
#include <memory>
#include <utility>
#include <vector>

#include "hal/interface/mrvhal.h"
#include "hal/remote/imrvhal_proxy.h"
#include "hal/remote/imrvhal_wire.h"
#include "platform/com/com_object.h"
#include "platform/com/remote/call_channel.h"

namespace hal {

namespace {

using platform::Bstr;
using platform::remote::CallChannel;
using platform::remote::WireReader;
using platform::remote::WireWriter;

// Each method writes its arguments in the order the stub reads them and gives call() a function
// that takes the reply apart. The two sides have to change together, as the wire carries no field
// names.
class ImrvhalProxy final : public platform::ComObject<ImrvhalProxy, IMRVHAL> {
 public:
  explicit ImrvhalProxy(std::shared_ptr<CallChannel> channel) : channel_(std::move(channel)) {}

  HRESULT LockScanner(std::int32_t lPID, std::int32_t* lpStatus, std::uint32_t dwTimeout) noexcept override {
    WireWriter args;
    args.i32(lPID);
    // Only whether the pointer is null is sent, not the value it points to; the stub then hands
    // the HAL a null or a status of its own.
    args.u8(lpStatus != nullptr);
    args.u32(dwTimeout);
    return call(wire::kLockScanner, args, [&](WireReader& outs) { return read_status(outs, lpStatus); });
  }

  HRESULT UnlockScanner(std::int32_t* lpStatus) noexcept override {
    WireWriter args;
    args.u8(lpStatus != nullptr);
    return call(wire::kUnlockScanner, args, [&](WireReader& outs) { return read_status(outs, lpStatus); });
  }

  HRESULT Control(std::int32_t lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                  VARIANT* pvBufOut) noexcept override {
    WireWriter args;
    args.i32(lCC);
    args.bstr(strXMLIn);
    // With strXMLOut and pvBufOut given and pvBufIn null this is 0x01 | 0x04 = 0x05, and the stub
    // then expects a text and one variant after it.
    std::uint8_t present = (strXMLOut != nullptr ? wire::kHasXmlOut : 0) | (pvBufIn != nullptr ? wire::kHasBufIn : 0) |
                           (pvBufOut != nullptr ? wire::kHasBufOut : 0);
    args.u8(present);
    if (strXMLOut != nullptr) args.bstr(*strXMLOut);
    if (pvBufIn != nullptr && !args.variant(*pvBufIn)) return platform::DISP_E_BADVARTYPE;
    if (pvBufOut != nullptr && !args.variant(*pvBufOut)) return platform::DISP_E_BADVARTYPE;
    return call(wire::kControl, args, [&](WireReader& outs) {
      // The answers are read into locals first, so a reply that breaks off in the variant leaves
      // the caller's text and variant as they were.
      Bstr text;
      VARIANT answer;
      platform::VariantInit(&answer);
      if (strXMLOut != nullptr && !outs.bstr(text)) return false;
      if (pvBufOut != nullptr && !outs.variant(answer)) return false;
      // As the HAL does in one process: a changed answer replaces (and frees) the caller's.
      if (strXMLOut != nullptr && !same_text(*strXMLOut, text)) {
        platform::SysFreeString(*strXMLOut);
        *strXMLOut = text.release();
      }
      if (pvBufOut != nullptr) {
        // The old content is freed before the plain copy, which hands whatever `answer` owns to
        // the caller; `answer` must not be cleared after it.
        platform::VariantClear(pvBufOut);
        *pvBufOut = answer;
      }
      return true;
    });
  }

  HRESULT Read(BSTR strMMRasterName, BSTR strMMMetaData, std::int32_t lSessionBoundary) noexcept override {
    WireWriter args;
    args.bstr(strMMRasterName);
    args.bstr(strMMMetaData);
    args.i32(lSessionBoundary);
    // Read has no outputs, so call() accepts only an empty reply.
    return call(wire::kRead, args, [](WireReader&) { return true; });
  }

 private:
  // Null and empty count as different texts. The length comes from SysStringLen, so characters
  // after an embedded zero are compared too. When the texts are equal the caller keeps its own
  // BSTR.
  static bool same_text(BSTR current, const Bstr& answer) {
    if ((current == nullptr) != answer.is_null()) return false;
    if (current == nullptr) return true;
    return std::u16string_view(current, platform::SysStringLen(current)) == answer.view();
  }

  static bool read_status(WireReader& outs, std::int32_t* lpStatus) {
    // The stub sends no status when none was wanted, so nothing may be read here.
    if (lpStatus == nullptr) return true;
    return outs.i32(*lpStatus);
  }

  // Sends one call; out values are read only from a reply that came, the
  // method's HRESULT (success codes 12 and 170 included) is returned as is.
  template <class ReadOuts>
  HRESULT call(wire::Method method, const WireWriter& args, ReadOuts read_outs) noexcept {
    // The method is noexcept: a std::bad_alloc leaving it would end the process, so it becomes an
    // HRESULT.
    try {
      HRESULT result = platform::E_FAIL;
      std::vector<std::uint8_t> outs;
      HRESULT hr = channel_->call(method, args, &result, &outs);
      // `hr` tells whether the call got through and `result` is what the method returned; after a
      // failed `hr` the outputs are not looked at.
      if (platform::FAILED(hr)) return hr;
      WireReader reader(outs);
      // Without this test a refused LockScanner that wanted a status would fail in read_status,
      // and the caller would get the bad-data error instead of the real one.
      if (outs.empty() && platform::FAILED(result)) return result;  // refused before the HAL ran
      if (!read_outs(reader) || !reader.at_end()) return platform::RPC_X_BAD_STUB_DATA_HR;
      return result;
    } catch (const std::bad_alloc&) {
      return platform::E_OUTOFMEMORY;
    }
  }

  // Shared, so the channel lives at least as long as the proxy.
  std::shared_ptr<CallChannel> channel_;
};

}  // namespace

// Takes over the caller's share of the channel; running out of memory is reported as an HRESULT,
// as in call().
HRESULT make_imrvhal_proxy(std::shared_ptr<CallChannel> channel, void** object) {
  try {
    return platform::query_out(platform::make_com_object<ImrvhalProxy>(std::move(channel)), IMRVHAL::kIid, object);
  } catch (const std::bad_alloc&) {
    return platform::E_OUTOFMEMORY;
  }
}

}  // namespace hal
