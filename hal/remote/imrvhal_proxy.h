// The proxy half of the IMRVHAL pair (see imrvhal_marshal.h).
#pragma once

#include <memory>

#include "platform/com/hresult.h"
#include "platform/com/remote/call_channel.h"

namespace hal {

platform::HRESULT make_imrvhal_proxy(std::shared_ptr<platform::remote::CallChannel> channel, void** object);

}  // namespace hal
