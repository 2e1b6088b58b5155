// Reading the scanner's device values under its imaging-class key: a value
// is taken only as a terminated string of at most 259 characters.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/hresult.h"

namespace hal {

// S_OK with the value in *out, or E_FAIL (*out unchanged) when the key or
// the value is missing, too long or not a string.
platform::HRESULT ReadDeviceKeyValue(std::string_view device_key_path, std::string_view name, std::string* out);

}  // namespace hal
