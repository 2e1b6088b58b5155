// What JLDUNE9X's registration writes: its AppID, its class with the ProgIDs,
// its type library and its place in the button application's category of
// hardware modules, in the 32-bit registry view (a 32-bit module), machine-
// wide or under the user's classes.
#pragma once

#include <string>

#include "platform/com/hresult.h"

namespace buttonhw {

platform::HRESULT RegisterHardwareInterface(const std::string& module_path, bool per_user);
platform::HRESULT UnregisterHardwareInterface(const std::string& module_path, bool per_user);

}  // namespace buttonhw
