// Checks on names that come from device values or file names before they
// become part of a path or of an INI file.
#pragma once

#include <string_view>

namespace settings_ui {

// One plain path component: not empty, not "." or "..", without separators
// or control characters.
bool IsPlainFileName(std::string_view name);

// Text an INI file can hold as a value or section name without breaking a
// line or closing a section: no control characters, no "]".
bool IsIniSafeText(std::string_view text);

}  // namespace settings_ui
