// The byte forms of typed registry values, as Windows stores them: strings
// are UTF-16LE with a terminating zero, MULTI_SZ a list of such strings ended
// by an empty one, DWORD and QWORD little-endian.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry_types.h"

namespace platform {

// UTF-8 text to the REG_SZ bytes, terminator included. Text with a NUL is
// ERROR_INVALID_PARAMETER, invalid UTF-8 ERROR_NO_UNICODE_TRANSLATION.
Win32Error encode_reg_string(std::string_view utf8, std::vector<std::uint8_t>& bytes);

// REG_SZ bytes to UTF-8, up to the first zero character; a missing terminator
// is tolerated (as Windows' value getters do). An odd byte count or an
// unpaired surrogate is ERROR_INVALID_DATA.
Win32Error decode_reg_string(std::span<const std::uint8_t> bytes, std::string& utf8);

// Each string must be non-empty (an empty one would end the list) and
// without NUL. An empty list is one zero character.
Win32Error encode_reg_multi_string(std::span<const std::string> strings, std::vector<std::uint8_t>& bytes);
Win32Error decode_reg_multi_string(std::span<const std::uint8_t> bytes, std::vector<std::string>& strings);

std::vector<std::uint8_t> encode_reg_dword(std::uint32_t value);
std::vector<std::uint8_t> encode_reg_qword(std::uint64_t value);

}  // namespace platform
