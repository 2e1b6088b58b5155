// How the OEM library's failures become adapter errors: its status numbers
// to OEM error codes, those to LLD errors, and the device texts of those.
#pragma once

#include <cstdint>

#include "lld/util/lld_errors.h"

namespace lld {

// The OEM error code the library reports when it knows no better.
inline constexpr std::int32_t kOemErrorUnknown = 2999;

std::int32_t MapStatusToOEMError(std::uint8_t status);
LLDError MapOEMErrorToLLDError(std::int32_t oemError);
// The device's text for an LLD error; "Unknown Error" for numbers it has none for.
const char* GetOEMErrorText(LLDError error);

}  // namespace lld
