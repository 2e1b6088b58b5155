// The proxy and stub of an interface that adds no methods to IUnknown
// (IUnknown itself among them): a client can hold such an object and ask
// nothing of it. The proxy keeps the server's object, through its
// connection, for as long as the proxy lives; the stub takes no call.
//
//   register_marshaler(IMyMarker::kIid, methodless_marshaler<IMyMarker>());
#pragma once

#include <memory>
#include <new>
#include <utility>

#include "platform/com/com_object.h"
#include "platform/com/remote/marshalers.h"

namespace platform::remote {

namespace methodless_detail {

template <class Interface>
class Proxy final : public ComObject<Proxy<Interface>, Interface> {
 public:
  explicit Proxy(std::shared_ptr<CallChannel> channel) : channel_(std::move(channel)) {}

 private:
  std::shared_ptr<CallChannel> channel_;  // its close is the object's release in the server
};

class NoCallStub final : public InterfaceStub {
 public:
  HRESULT invoke(std::uint16_t, WireReader&, WireWriter&) override { return RPC_S_PROCNUM_OUT_OF_RANGE_HR; }
};

template <class Interface>
HRESULT make_proxy(std::shared_ptr<CallChannel> channel, void** object) {
  try {
    return query_out(make_com_object<Proxy<Interface>>(std::move(channel)), Interface::kIid, object);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

template <class Interface>
std::unique_ptr<InterfaceStub> make_stub(IUnknown* object) {
  ComPtr<IUnknown> typed;
  if (object == nullptr || FAILED(object->QueryInterface(Interface::kIid, typed.put_void()))) return nullptr;
  return std::make_unique<NoCallStub>();
}

}  // namespace methodless_detail

template <class Interface>
Marshaler methodless_marshaler() {
  return Marshaler{methodless_detail::make_proxy<Interface>, methodless_detail::make_stub<Interface>};
}

}  // namespace platform::remote
