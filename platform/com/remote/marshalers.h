// The hand-written proxies and stubs of out-of-process interfaces, one pair
// per interface id. A proxy implements the interface in the client over a
// call channel; a stub takes a request's arguments apart in the server, calls
// the object and writes its out values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/com/remote/wire_format.h"
#include "platform/com/unknown.h"

namespace platform::remote {

class CallChannel;

class InterfaceStub {
 public:
  virtual ~InterfaceStub() = default;
  // Runs `method` with the arguments in `in`, writing the out values to
  // `out`; returns the method's HRESULT. Arguments that do not read back
  // whole give RPC_X_BAD_STUB_DATA_HR and an unknown method
  // RPC_S_PROCNUM_OUT_OF_RANGE_HR, without calling the object.
  virtual HRESULT invoke(std::uint16_t method, WireReader& in, WireWriter& out) = 0;
};

// Hands out a new proxy over `channel` through *object.
using ProxyMaker = HRESULT (*)(std::shared_ptr<CallChannel> channel, void** object);
// A stub over `object`; null when the object lacks the interface.
using StubMaker = std::unique_ptr<InterfaceStub> (*)(IUnknown* object);

struct Marshaler {
  ProxyMaker make_proxy = nullptr;
  StubMaker make_stub = nullptr;
};

// Registers the pair for `iid`; a second registration of an id replaces the
// first. IUnknown has its pair from the start (methodless_marshaler.h).
void register_marshaler(const IID& iid, Marshaler marshaler);
std::optional<Marshaler> find_marshaler(const IID& iid);

}  // namespace platform::remote
