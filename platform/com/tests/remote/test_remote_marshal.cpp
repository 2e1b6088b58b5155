// Proxy and stub of ITestRemote.
#include <memory>

#include "platform/com/com_object.h"
#include "platform/com/remote/call_channel.h"
#include "platform/com/remote/marshalers.h"
#include "platform/com/tests/remote/test_remote.h"

namespace platform::remote_test {

namespace {

using remote::CallChannel;
using remote::WireReader;
using remote::WireWriter;

// These numbers are what Proxy sends and what Stub::invoke switches on, so both processes must
// agree on their order. They run from kAdd = 1 to kPumpMessages = 6; a 0 or a 7 ends in the stub's
// default case.
enum Method : std::uint16_t { kAdd = 1, kEcho, kEchoVariant, kIdentify, kSignalOnRelease, kPumpMessages };

class Proxy final : public ComObject<Proxy, ITestRemote> {
 public:
  explicit Proxy(std::shared_ptr<CallChannel> channel) : channel_(std::move(channel)) {}

  HRESULT Add(std::int32_t value, std::int32_t* total) noexcept override {
    if (total == nullptr) return E_POINTER;
    WireWriter args;
    args.i32(value);
    return call(kAdd, args, [&](WireReader& r) { return r.i32(*total); });
  }
  HRESULT Echo(BSTR text, BSTR* copy) noexcept override {
    if (copy == nullptr) return E_POINTER;
    *copy = nullptr;
    WireWriter args;
    args.bstr(text);
    return call(kEcho, args, [&](WireReader& r) {
      Bstr out;
      // `out` owns the string until release() hands it to the caller, who must then free it; a
      // failed read leaves *copy null.
      if (!r.bstr(out)) return false;
      *copy = out.release();
      return true;
    });
  }
  HRESULT EchoVariant(VARIANT* in, VARIANT* out) noexcept override {
    if (in == nullptr || out == nullptr) return E_POINTER;
    WireWriter args;
    // A value the writer can't carry is refused here, before anything is sent.
    if (!args.variant(*in)) return DISP_E_BADVARTYPE;
    return call(kEchoVariant, args, [&](WireReader& r) {
      // Both results are read into locals before the caller's variants change, so a reply that
      // breaks off early leaves those intact. Nothing frees the locals by itself, hence the
      // clearing of new_in when the second read fails.
      VARIANT new_in, new_out;
      if (!r.variant(new_in)) return false;
      if (!r.variant(new_out)) {
        VariantClear(&new_in);
        return false;
      }
      // The plain assignment moves ownership, so the old contents must be cleared first or they
      // would leak. This also means `out` must hold a valid variant on entry.
      VariantClear(in);
      *in = new_in;
      VariantClear(out);
      *out = new_out;
      return true;
    });
  }
  HRESULT Identify(std::uint32_t* server_pid, std::uint32_t* thread, std::uint32_t* caller_pid,
                   std::uint32_t* most_at_once) noexcept override {
    if (!server_pid || !thread || !caller_pid || !most_at_once) return E_POINTER;
    return call(kIdentify, WireWriter(), [&](WireReader& r) {
      return r.u32(*server_pid) && r.u32(*thread) && r.u32(*caller_pid) && r.u32(*most_at_once);
    });
  }
  HRESULT SignalOnRelease(BSTR event_name) noexcept override {
    WireWriter args;
    args.bstr(event_name);
    return call(kSignalOnRelease, args, [](WireReader&) { return true; });
  }
  HRESULT PumpMessages(BSTR started_event, std::uint32_t ms) noexcept override {
    WireWriter args;
    args.bstr(started_event);
    args.u32(ms);
    return call(kPumpMessages, args, [](WireReader&) { return true; });
  }

 private:
  // Sends one request and keeps two outcomes apart: `hr` is the channel's own, `result` is the one
  // the remote method gave. The outs are decoded only when both succeeded, so a failed call leaves
  // them unread.
  template <class ReadOuts>
  HRESULT call(std::uint16_t method, const WireWriter& args, ReadOuts read_outs) noexcept {
    try {
      HRESULT result = E_FAIL;
      std::vector<std::uint8_t> outs;
      HRESULT hr = channel_->call(method, args, &result, &outs);
      if (FAILED(hr)) return hr;
      if (FAILED(result)) return result;
      WireReader reader(outs);
      // Leftover bytes are as wrong as missing ones. SignalOnRelease and PumpMessages read
      // nothing, so for them a single reply byte is already an error.
      if (!read_outs(reader) || !reader.at_end()) return RPC_X_BAD_STUB_DATA_HR;
      // Returned instead of S_OK, so that a success code such as S_FALSE survives.
      return result;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  std::shared_ptr<CallChannel> channel_;
};

class Stub final : public remote::InterfaceStub {
 public:
  explicit Stub(ComPtr<ITestRemote> object) : object_(std::move(object)) {}

  // Reads the arguments in the order Proxy wrote them and writes the outs in the order its lambdas
  // read them; change one side only together with the other. Each case checks at_end() before it
  // calls the object, so a malformed request never reaches it.
  HRESULT invoke(std::uint16_t method, WireReader& in, WireWriter& out) override {
    switch (method) {
      case kAdd: {
        std::int32_t value = 0, total = 0;
        if (!in.i32(value) || !in.at_end()) return RPC_X_BAD_STUB_DATA_HR;
        HRESULT hr = object_->Add(value, &total);
        out.i32(total);
        return hr;
      }
      case kEcho: {
        Bstr text, copy;
        if (!in.bstr(text) || !in.at_end()) return RPC_X_BAD_STUB_DATA_HR;
        HRESULT hr = object_->Echo(text.get(), copy.put());
        out.bstr(copy.get());
        return hr;
      }
      case kEchoVariant: {
        Variant value, copy;
        if (!in.variant(*value.get()) || !in.at_end()) return RPC_X_BAD_STUB_DATA_HR;
        HRESULT hr = object_->EchoVariant(value.get(), copy.get());
        if (!out.variant(value.value()) || !out.variant(copy.value())) return DISP_E_BADVARTYPE;
        return hr;
      }
      case kIdentify: {
        std::uint32_t a = 0, b = 0, c = 0, d = 0;
        if (!in.at_end()) return RPC_X_BAD_STUB_DATA_HR;
        HRESULT hr = object_->Identify(&a, &b, &c, &d);
        out.u32(a);
        out.u32(b);
        out.u32(c);
        out.u32(d);
        return hr;
      }
      case kSignalOnRelease: {
        Bstr name;
        if (!in.bstr(name) || !in.at_end()) return RPC_X_BAD_STUB_DATA_HR;
        return object_->SignalOnRelease(name.get());
      }
      case kPumpMessages: {
        Bstr name;
        std::uint32_t ms = 0;
        if (!in.bstr(name) || !in.u32(ms) || !in.at_end()) return RPC_X_BAD_STUB_DATA_HR;
        return object_->PumpMessages(name.get(), ms);
      }
      default:
        return RPC_S_PROCNUM_OUT_OF_RANGE_HR;
    }
  }

 private:
  ComPtr<ITestRemote> object_;
};

HRESULT make_proxy(std::shared_ptr<CallChannel> channel, void** object) {
  try {
    return query_out(make_com_object<Proxy>(std::move(channel)), ITestRemote::kIid, object);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// An object that doesn't offer ITestRemote gets no stub. Otherwise the reference moves into the
// Stub, which keeps the object alive as long as it exists.
std::unique_ptr<remote::InterfaceStub> make_stub(IUnknown* object) {
  ComPtr<ITestRemote> typed;
  if (object == nullptr || FAILED(object->QueryInterface(ITestRemote::kIid, typed.put_void()))) return nullptr;
  return std::make_unique<Stub>(std::move(typed));
}

}  // namespace

// Both processes need this: the client calls it before create_instance, the server before it
// registers its class.
void register_test_remote_marshaler() {
  remote::register_marshaler(ITestRemote::kIid, remote::Marshaler{make_proxy, make_stub});
}

}  // namespace platform::remote_test
