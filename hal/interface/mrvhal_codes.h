// The HAL control word, its control codes and the HAL's own results, shared
// by the HAL, the in-process module and every client of IMRVHAL.
#pragma once

#include <cstdint>

#include "platform/com/hresult.h"

namespace hal {

// Control word: bits 0-7 the code, bits 8-23 a value, bits 24-31 flags; bit 31
// marks a non-standard code.
inline constexpr std::uint32_t kControlNonStandard = 0x80000000;
constexpr std::uint32_t control_code(std::int32_t lCC) { return static_cast<std::uint32_t>(lCC) & 0xFF; }
constexpr std::uint32_t control_value(std::int32_t lCC) { return (static_cast<std::uint32_t>(lCC) >> 8) & 0xFFFF; }
constexpr std::uint32_t control_flags(std::int32_t lCC) { return static_cast<std::uint32_t>(lCC) >> 24; }
constexpr bool control_is_standard(std::int32_t lCC) {
  return (static_cast<std::uint32_t>(lCC) & kControlNonStandard) == 0;
}

enum : std::uint32_t {
  MRVHAL_CC_GET_SCANNERS = 0,
  MRVHAL_CC_STATUS = 3,
  MRVHAL_CC_INFO = 4,
  MRVHAL_CC_POLL_SENSOR = 5,
  MRVHAL_CC_GET_SUPPORTED = 6,
  MRVHAL_CC_GET_CURRENT = 7,
  MRVHAL_CC_SET_CURRENT = 8,
  MRVHAL_CC_RESET_SETTINGS = 9,
  MRVHAL_CC_RESET_HARDWARE = 10,
  MRVHAL_CC_CANCEL_OPERATION = 11,
  MRVHAL_CC_GET_FIRMWARE_VERSION = 12,
  MRVHAL_CC_WRITE_FIRMWARE = 13,
  MRVHAL_CC_CONNECT = 14,
  MRVHAL_CC_DISCONNECT = 15,
  MRVHAL_CC_ALLOCATE_RBLOCKS = 16,
  MRVHAL_CC_RELEASE_RBLOCKS = 17,
  MRVHAL_CC_CONTROL = 18,
  MRVHAL_CC_RESET_SCANNER_COUNTER = 19,
  MRVHAL_CC_ALLOCATEVBUFF = 20,
  MRVHAL_CC_RELEASEVBUFF = 21,
  MRVHAL_CC_FIRMWARE_2 = 22,
  MRVHAL_CC_START_CALIBRATION = 23,
  MRVHAL_CC_GET_CALIBRATION_STATUS = 24,
  MRVHAL_CC_START_CLEANING = 25,
  MRVHAL_CC_GET_CLEANING_STATUS = 26,
  MRVHAL_CC_LCD_SPLASH = 27,
  MRVHAL_CC_SET_LCD_COLORS = 28,
  MRVHAL_CC_WRITE_TO_LCD = 29,
  MRVHAL_CC_PASS_THROUGH = 30,
  MRVHAL_CC_POLL_BUTTON = 31,
  MRVHAL_CC_POLL_BUTTONS = 32,
  MRVHAL_CC_DISABLE_BUTTON_THREAD = 33,
  MRVHAL_CC_ENABLE_BUTTON_THREAD = 34,
  MRVHAL_CC_SET_PROCESS_ID = 35,
};

// Results besides S_OK, E_FAIL, E_INVALIDARG and E_NOTIMPL. 12 and 170 are
// plain positive values (success codes to SUCCEEDED), not failure HRESULTs.
inline constexpr platform::HRESULT kHalAdapterFailed = 12;  // the LLD adapter reported a failure
inline constexpr platform::HRESULT kHalBusy = 170;          // another client reads, another session, or in use
inline constexpr platform::HRESULT kHalNotLocked = platform::hresult(0xE0010001u);
inline constexpr platform::HRESULT kHalBadBoundary = platform::hresult(0xE0010007u);

}  // namespace hal
