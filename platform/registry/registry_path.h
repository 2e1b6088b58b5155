// Key paths and value names: validation, splitting and the WOW64 view
// redirection that maps a logical path onto the key that stores it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/bitness.h"
#include "platform/registry/registry_types.h"

namespace platform {

// The two stored hives; HKCU and HKCR are views onto them.
enum class RegistryHive { Machine, Users };

// Splits "A\B\C" into its components. An empty path gives none; one trailing
// backslash is allowed. Errors: a NUL or an over-long component
// (ERROR_INVALID_PARAMETER), invalid UTF-8 (ERROR_NO_UNICODE_TRANSLATION),
// a leading backslash or an empty component (ERROR_BAD_PATHNAME).
Win32Error split_key_path(std::string_view path, std::vector<std::string>& components);

// A value name: any text without NUL, at most kMaxValueNameChars long; ""
// names the key's default value.
Win32Error check_value_name(std::string_view name);

// Length in UTF-16 code units of valid UTF-8 text.
std::size_t utf16_units(std::string_view utf8);

// The stored path of `logical` (components below the hive's root) as a
// program of bitness `view` sees it. The 32-bit view of HKLM\SOFTWARE lives in
// SOFTWARE\WOW6432Node; SOFTWARE\Classes is shared except its CLSID-like
// subkeys, which live in Classes\Wow6432Node (also in each user's
// Software\Classes).
std::vector<std::string> redirect_for_view(RegistryHive hive, std::vector<std::string> logical, Bitness view);

}  // namespace platform
