// A small interface served by the local-server tests' program, with its
// hand-written proxy and stub.
#pragma once

#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/text/bstr.h"

namespace platform::remote_test {

inline constexpr CLSID kTestRemoteClass = guid("{5A0E3B57-6F2C-4D1B-9C3E-2B7A41D0C101}");

struct ITestRemote : IUnknown {
  using Parent = IUnknown;
  static constexpr IID kIid = guid("{5A0E3B57-6F2C-4D1B-9C3E-2B7A41D0C102}");

  // Adds to this object's own total.
  virtual HRESULT Add(std::int32_t value, std::int32_t* total) noexcept = 0;
  // *copy = a copy of `text` (null stays null).
  virtual HRESULT Echo(BSTR text, BSTR* copy) noexcept = 0;
  // *out = a copy of *in; *in becomes VT_I4 with the type it had.
  virtual HRESULT EchoVariant(VARIANT* in, VARIANT* out) noexcept = 0;
  // The serving process, the thread that runs this call, the caller as the
  // server sees it, and the most calls that ever ran at once in the server.
  virtual HRESULT Identify(std::uint32_t* server_pid, std::uint32_t* thread, std::uint32_t* caller_pid,
                           std::uint32_t* most_at_once) noexcept = 0;
  // Sets the named event when this object is released.
  virtual HRESULT SignalOnRelease(BSTR event_name) noexcept = 0;
  // Sets the named event, then waits `ms` with the message pump, as a
  // server object waiting for a device does.
  virtual HRESULT PumpMessages(BSTR started_event, std::uint32_t ms) noexcept = 0;

 protected:
  ~ITestRemote() = default;
};

// Registers the proxy and stub of ITestRemote in this process.
void register_test_remote_marshaler();

}  // namespace platform::remote_test
