// One READ(10) or SEND(10) under the device lock, for the operations that
// hand a failure back instead of recording it.
#pragma once

#include <cstdint>

#include "oemdriver/command/io_object.h"
#include "oemdriver/status/status_codes.h"

namespace oem {

// The unqualified READ(10) with the given qualifier. On failure false, and
// `failure` (when given) holds the status pair; the driver's pair is untouched.
bool LockedRead(IoObject& io, void* buffer, std::uint32_t length, std::uint8_t type, std::uint16_t qualifier,
                StatusPair* failure = nullptr);
bool LockedSend(IoObject& io, const void* data, std::uint32_t length, std::uint8_t type, std::uint16_t qualifier,
                StatusPair* failure = nullptr);

}  // namespace oem
