// The scanner's key under the imaging device class, found by the HAL class
// id a host hands the module, and the device values read from it.
#pragma once

#include <string>
#include <string_view>

namespace settings_ui {

inline constexpr const char* kImageClassKeyPath =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

// The device key path below HKLM whose HAL_CLSID equals `halClsid` exactly,
// or "" when none does. Keys without the value are skipped; the walk ends at
// a key that can't be opened.
std::string FindDeviceKeyByHALClsid(std::string_view halClsid);

// A string value of the device key (up to 1024 bytes); "" when the path is
// empty or the key or value is missing.
std::string ReadDeviceValue(std::string_view deviceKeyPath, std::string_view valueName);

// Whether the class key of the device with this HAL class id names a
// scanner it combines with (a non-empty CombineWith).
bool HasCombineWith(std::string_view halClsid);

}  // namespace settings_ui
