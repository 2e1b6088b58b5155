// IDUNE9XNotifications over a call channel.
#include "notifications/notifications_marshal.h"

#include <vector>

#include "notifications/notifications_interface.h"
#include "platform/com/com_object.h"
#include "platform/com/remote/call_context.h"
#include "platform/com/server_module.h"

namespace notifications {

namespace {

using platform::remote::CallChannel;
using platform::remote::WireReader;
using platform::remote::WireWriter;

// Carries SetState from a client process to the server's object and its HRESULT back. The proxy
// writes both arguments into one message and sends it down its channel; the stub reads them in the
// same order, compares the process id with the caller's and calls the real object. The method has
// no out values, so the proxy takes a reply that carries some as malformed. Both halves rest on
// the same method number and argument order, so a change to one needs the same change in the
// other.
constexpr std::uint16_t kSetStateMethod = 1;

class NotificationsProxy final : public platform::ComObject<NotificationsProxy, IDUNE9XNotifications> {
 public:
  explicit NotificationsProxy(std::shared_ptr<CallChannel> channel) : channel_(std::move(channel)) {}

  HRESULT SetState(std::int32_t lPID, std::int32_t lState) noexcept override {
    return platform::guarded_call([&]() -> HRESULT {
      WireWriter args;
      args.i32(lPID);
      args.i32(lState);
      HRESULT result = platform::E_FAIL;
      std::vector<std::uint8_t> outs;
      // Two results come back: hr tells whether the call got through, result what the server's
      // method returned. A channel failure is returned first, since result then still holds its
      // E_FAIL preset.
      HRESULT hr = channel_->call(kSetStateMethod, args, &result, &outs);
      if (platform::FAILED(hr)) return hr;
      if (!outs.empty()) return platform::RPC_X_BAD_STUB_DATA_HR;
      return result;
    });
  }

 private:
  std::shared_ptr<CallChannel> channel_;
};

class NotificationsStub final : public platform::remote::InterfaceStub {
 public:
  explicit NotificationsStub(platform::ComPtr<IDUNE9XNotifications> object) : object_(std::move(object)) {}

  HRESULT invoke(std::uint16_t method, WireReader& in, WireWriter&) override {
    if (method != kSetStateMethod) return platform::RPC_S_PROCNUM_OUT_OF_RANGE_HR;
    std::int32_t pid = 0;
    std::int32_t state = 0;
    // Exactly two 32-bit values must be there: a short message or bytes left over are refused
    // before the object is called.
    if (!in.i32(pid) || !in.i32(state) || !in.at_end()) return platform::RPC_X_BAD_STUB_DATA_HR;
    std::optional<platform::CallerIdentity> caller = platform::current_caller();
    // With caller 812, a pid of 812 or 0 goes on to the object and 900 is refused.
    if (caller && pid != 0 && static_cast<std::uint32_t>(pid) != caller->pid) return platform::E_INVALIDARG;
    return object_->SetState(pid, state);
  }

 private:
  platform::ComPtr<IDUNE9XNotifications> object_;
};

}  // namespace

HRESULT make_notifications_proxy(std::shared_ptr<CallChannel> channel, void** object) {
  return platform::guarded_call([&] {
    return platform::query_out(platform::make_com_object<NotificationsProxy>(std::move(channel)),
                               IDUNE9XNotifications::kIid, object);
  });
}

std::unique_ptr<platform::remote::InterfaceStub> make_notifications_stub(platform::IUnknown* object) {
  platform::ComPtr<IDUNE9XNotifications> typed;
  // A null object, or one without the interface, gives no stub; otherwise typed holds the
  // reference that the stub takes over.
  if (object == nullptr || platform::FAILED(object->QueryInterface(IDUNE9XNotifications::kIid, typed.put_void())))
    return nullptr;
  return std::make_unique<NotificationsStub>(std::move(typed));
}

void register_notifications_marshaler() {
  platform::remote::register_marshaler(IDUNE9XNotifications::kIid,
                                       platform::remote::Marshaler{make_notifications_proxy, make_notifications_stub});
}

}  // namespace notifications
