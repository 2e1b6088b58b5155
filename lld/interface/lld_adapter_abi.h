// The LLD adapter's two exports, Control and Read, and the LLD control codes:
// the one binary interface between the HAL and the adapter DUNE9XK. Both
// sides include this header, so it depends on nothing but the standard
// library. Strings are BSTRs (char16_t*, the platform's BSTR) from the
// process's one BSTR allocator: the adapter allocates every string it hands
// out and the caller frees it.
#pragma once

#include <cstdint>

namespace lld {

// BOOL results: non-zero is success.
using LldBool = std::int32_t;
// The 8-byte device handle that LLD_CC_OPEN_DEVICE hands out; 0 is none.
using LldHandle = std::uint64_t;
using LldBstr = char16_t*;

// BOOL Control(handle, code, input string, output string, input buffer,
// input size, output buffer, output size (in: capacity, out: bytes written),
// error XML). FALSE at once, doing nothing, when the error-XML pointer is
// null; otherwise a newly allocated error XML comes back on every call, also
// on success (ErrorCode 0).
using LldControlFunction = LldBool(LldHandle hDevice, std::uint32_t dwControlCode, LldBstr strIn, LldBstr* pstrOut,
                                   const void* pvBufIn, std::uint32_t dwSizeIn, void* pvBufOut,
                                   std::uint32_t* pdwSizeOut, LldBstr* pstrErrorXML);

// BOOL Read(handle, buffer, size (in: bytes free, out: bytes written),
// result XML, boundary level). On success the block's Result XML; on
// failure the error XML.
using LldReadFunction = LldBool(LldHandle hDevice, std::uint8_t* pbyBuffer, std::uint32_t* pdwSize,
                                LldBstr* pstrResultXML, std::uint32_t* pdwBoundary);

inline constexpr const char* kLldControlExport = "Control";
inline constexpr const char* kLldReadExport = "Read";

// The argument contract in a code's top bits.
inline constexpr std::uint32_t LLD_CC_NEEDS_HANDLE = 0x80000000;
inline constexpr std::uint32_t LLD_CC_STRING_IN = 0x40000000;
inline constexpr std::uint32_t LLD_CC_STRING_OUT = 0x20000000;
inline constexpr std::uint32_t LLD_CC_BUFFER_IN = 0x10000000;
inline constexpr std::uint32_t LLD_CC_BUFFER_OUT = 0x08000000;

inline constexpr std::uint32_t LLD_CC_LOCK_SCANNER = 0x90000001;
inline constexpr std::uint32_t LLD_CC_UNLOCK_SCANNER = 0x80000002;
inline constexpr std::uint32_t LLD_CC_GET_DEVICE_LIST = 0x20000003;
inline constexpr std::uint32_t LLD_CC_OPEN_DEVICE = 0x48000004;
inline constexpr std::uint32_t LLD_CC_CLOSE_DEVICE = 0x80000005;
inline constexpr std::uint32_t LLD_CC_GET_NAMESPACE_LIST = 0x20000006;
inline constexpr std::uint32_t LLD_CC_GET_SCHEMA = 0x60000007;
inline constexpr std::uint32_t LLD_CC_GET_STATUS = 0x88000008;
inline constexpr std::uint32_t LLD_CC_GET_INFO = 0xA0000009;
inline constexpr std::uint32_t LLD_CC_POLL_SENSOR = 0xC800000A;
inline constexpr std::uint32_t LLD_CC_GET_SUPPORTED = 0xA000000B;
inline constexpr std::uint32_t LLD_CC_GET_CURRENT = 0xA000000C;
inline constexpr std::uint32_t LLD_CC_SET_CURRENT = 0xC000000D;
inline constexpr std::uint32_t LLD_CC_RESET_SETTINGS = 0xA000000E;
inline constexpr std::uint32_t LLD_CC_RESET_HARDWARE = 0x8000000F;
inline constexpr std::uint32_t LLD_CC_CANCEL_OPERATION = 0x80000010;
inline constexpr std::uint32_t LLD_CC_GET_FIRMWARE_VERSION = 0xA0000011;
inline constexpr std::uint32_t LLD_CC_WRITE_FIRMWARE = 0xD0000012;
inline constexpr std::uint32_t LLD_CC_POLL_BUTTON = 0xC8000013;
inline constexpr std::uint32_t LLD_CC_EXEC_CONTROL = 0xD0000016;
inline constexpr std::uint32_t LLD_CC_RESET_SCANNER_COUNTER = 0xD0000017;
inline constexpr std::uint32_t LLD_CC_SESSION_STATE_CHANGED = 0x90000018;
inline constexpr std::uint32_t LLD_CC_GET_CALIBRATION_STATUS = 0xB8000019;
inline constexpr std::uint32_t LLD_CC_START_CALIBRATION = 0xA000001A;
inline constexpr std::uint32_t LLD_CC_POLL_BUTTONS = 0xA000001B;
inline constexpr std::uint32_t LLD_CC_GET_BACKGROUND_DATA = 0xA000001D;
inline constexpr std::uint32_t LLD_CC_FIRMWARE_2 = 0x8000001E;
inline constexpr std::uint32_t LLD_CC_GET_CLEANING_STATUS = 0xB800001F;
inline constexpr std::uint32_t LLD_CC_START_CLEANING = 0xA0000020;
inline constexpr std::uint32_t LLD_CC_LCD_SPLASH = 0x80000021;
inline constexpr std::uint32_t LLD_CC_SET_LCD_COLORS = 0x90000022;
inline constexpr std::uint32_t LLD_CC_WRITE_TO_LCD = 0x90000023;
inline constexpr std::uint32_t LLD_CC_PASS_THROUGH = 0xE0000024;

// Event types of LLD_CC_SESSION_STATE_CHANGED that the HAL itself sends:
// after a resume, and when a HAL object closes its device.
inline constexpr std::uint32_t LLD_SESSION_RESUMED = 0x4112;
inline constexpr std::uint32_t LLD_SESSION_DEVICE_CLOSING = 0x8024;

// Boundary levels that Read reports.
inline constexpr std::uint32_t LLD_BOUNDARY_IMAGE = 1;
inline constexpr std::uint32_t LLD_BOUNDARY_SIDE = 2;
inline constexpr std::uint32_t LLD_BOUNDARY_PAGE = 3;
inline constexpr std::uint32_t LLD_BOUNDARY_JOB = 6;

}  // namespace lld

// The exports as the adapter defines them (and exports them by name).
extern "C" {
__attribute__((visibility("default"))) lld::LldControlFunction Control;
__attribute__((visibility("default"))) lld::LldReadFunction Read;
}
