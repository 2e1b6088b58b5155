// Values of a scanner's key under the imaging device class, found by the
// key's "SymbolicName".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lld {

inline constexpr const char* kImageClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

// The device object's reading: the first subkey whose SymbolicName equals the
// path exactly; its value (a string of up to 1024 bytes), or "" when nothing
// matched or the value is missing. The walk stops at a subkey that can't be
// opened.
std::string ReadDeviceClassValue(std::string_view valueName, std::string_view devicePath);

// The OEM binding's reading: SymbolicName compared without regard to case,
// names and values that are not well-formed strings of at most 520 bytes
// skipped. Nullopt when no key matched or the value is not such a string.
std::optional<std::string> ReadDeviceClassString(std::string_view valueName, std::string_view devicePath);

}  // namespace lld
