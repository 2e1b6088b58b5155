// Answers written into a caller's pvBufOut.
#pragma once

#include <cstdint>

#include "platform/com/variant.h"

namespace hal {

// A 4-byte number into the variant's value field. A VT_I4 or VT_UI4 keeps
// its type; anything else is cleared first and becomes VT_UI4, so the
// number travels with its type and nothing the variant owned is overwritten.
void StoreNumber(platform::VARIANT* variant, std::uint32_t value);

// Shortens a byte array made for an answer to the `count` bytes written
// (never beyond what it holds).
void ShrinkByteArray(platform::VARIANT* variant, std::uint32_t count);

}  // namespace hal
