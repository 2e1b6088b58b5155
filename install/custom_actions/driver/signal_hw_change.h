// SignalHWChange: the device tree re-enumerated from its root, so a newly
// installed driver meets its scanner, with the Cancel button hidden.
#pragma once

#include <cstdint>

#include "install/custom_actions/driver/action_toolbox.h"

namespace driver_actions {

// Always 0.
std::uint32_t SignalHWChangeAction(ActionToolbox& toolbox);

}  // namespace driver_actions
