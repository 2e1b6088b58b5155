// Packed TWAIN statuses: the condition code in the high 16 bits, the return
// code in the low 16 bits; 0 is success.
#pragma once

#include <cstdint>

#include "framework/twain/twain_defs.h"

using TwStatus = std::uint32_t;

constexpr TwStatus PackStatus(std::uint16_t condition, std::uint16_t return_code) {
  return static_cast<TwStatus>(condition) << 16 | return_code;
}

inline constexpr TwStatus kTwOk = 0;
inline constexpr TwStatus kTwBummer = PackStatus(twain::TWCC_BUMMER, twain::TWRC_FAILURE);        // 0x10001
inline constexpr TwStatus kTwLowMemory = PackStatus(twain::TWCC_LOWMEMORY, twain::TWRC_FAILURE);  // 0x20001
inline constexpr TwStatus kTwBadValue = PackStatus(twain::TWCC_BADVALUE, twain::TWRC_FAILURE);    // 0xA0001
inline constexpr TwStatus kTwSeqError = PackStatus(twain::TWCC_SEQERROR, twain::TWRC_FAILURE);    // 0xB0001
inline constexpr TwStatus kTwCapUnsupported = PackStatus(twain::TWCC_CAPUNSUPPORTED, twain::TWRC_FAILURE);

static_assert(kTwBummer == 0x10001 && kTwLowMemory == 0x20001 && kTwBadValue == 0xA0001 &&
              kTwSeqError == 0xB0001 && kTwCapUnsupported == 0xD0001);

// A status and, when it is kTwOk, a value.
template <typename T>
struct TwResult {
  TwStatus status = kTwOk;
  T value{};
  bool ok() const { return status == kTwOk; }
  static TwResult failed(TwStatus status) { return {status, T{}}; }
};
