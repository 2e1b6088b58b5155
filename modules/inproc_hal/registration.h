// What DllRegisterServer writes: the AppID script and the class script, in
// both registry views, so 64- and 32-bit clients alike find the class;
// machine-wide or, after DllInstall(…, "user"), under the user's classes.
#pragma once

#include <string>

#include "platform/com/hresult.h"

namespace inproc_hal {

platform::HRESULT RegisterModule(const std::string& module_path, bool per_user);
platform::HRESULT UnregisterModule(const std::string& module_path, bool per_user);

}  // namespace inproc_hal
