// The scanner's device values under its imaging-class key: reading one (a
// terminated string of at most 259 characters), writing one, and the nine
// values server registration writes for the package's other programs.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace hal {

// S_OK with the value in *out, or E_FAIL (*out unchanged) when the key or
// the value is missing, too long, not a string, of odd length or unterminated.
platform::HRESULT ReadDeviceKeyValue(std::string_view device_key_path, std::string_view name, std::string* out);

// Sets `name` to `value` as REG_SZ; S_OK or E_FAIL.
platform::HRESULT WriteDeviceKeyValue(std::string_view device_key_path, std::string_view name, std::string_view value);

// Writes HAL_CLSID (`hal_clsid`), INPROC_CLSID, CONFIG_UI, WIA_DRIVER,
// WIA_UI, FIRMWARE_UPDATER, COLOR_QA, STI_ESC and IMAGE_PROCESSING, in that
// order, over whatever they hold. E_FAIL when the key can't be opened
// (nothing written); otherwise every value is tried and the first failing
// write is returned, so a registration that left a value out says so.
platform::HRESULT SetCLSID(std::string_view device_key_path, const platform::CLSID& hal_clsid);

}  // namespace hal
