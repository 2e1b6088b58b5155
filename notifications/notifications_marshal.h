// The hand-written proxy and stub of IDUNE9XNotifications between the device
// monitor and the notifications server. SetState crosses as {lPID, lState}.
// The stub refuses a process id other than the caller's own (or 0) with
// E_INVALIDARG: a client can't report in another process's name.
#pragma once

#include <memory>

#include "platform/com/remote/call_channel.h"
#include "platform/com/remote/marshalers.h"

namespace notifications {

// Registers the pair in this process (the server and its clients both call it).
void register_notifications_marshaler();

platform::HRESULT make_notifications_proxy(std::shared_ptr<platform::remote::CallChannel> channel, void** object);
std::unique_ptr<platform::remote::InterfaceStub> make_notifications_stub(platform::IUnknown* object);

}  // namespace notifications
