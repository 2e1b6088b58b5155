// The methods of IMRVHAL on a local-server connection and the bits that tell
// which of a call's pointers were null.
//
//   1 LockScanner   i32 lPID, u8 status wanted, u32 dwTimeout  -> [i32 status]
//   2 UnlockScanner u8 status wanted                            -> [i32 status]
//   3 Control       i32 lCC, bstr strXMLIn, u8 present,
//                   [bstr *strXMLOut] [variant *pvBufIn] [variant *pvBufOut]
//                                   -> [bstr *strXMLOut] [variant *pvBufOut]
//   4 Read          bstr raster, bstr meta, i32 boundary        -> nothing
#pragma once

#include <cstdint>

namespace hal::wire {

enum Method : std::uint16_t { kLockScanner = 1, kUnlockScanner = 2, kControl = 3, kRead = 4 };

inline constexpr std::uint8_t kHasXmlOut = 0x01;
inline constexpr std::uint8_t kHasBufIn = 0x02;
inline constexpr std::uint8_t kHasBufOut = 0x04;

}  // namespace hal::wire
