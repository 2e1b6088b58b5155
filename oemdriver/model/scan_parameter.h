// The scan window record as the model and the engine use it, with the
// 32-bit counts its split words make and the option bits they test.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "oemdriver/exports/oem_api.h"

namespace oem {

using ScanParameter = ::OEM_ScanParameter;
using BatchScanParameter = ::OEM_BatchScanParameter;

inline constexpr std::uint32_t kOpenCount = 0xFFFFFFFF;

inline std::uint32_t LineCount(const ScanParameter& p) {
  return static_cast<std::uint32_t>(p.HiWordLineNum) << 16 | p.LineNum;
}
inline void SetLineCount(ScanParameter& p, std::uint32_t lines) {
  p.LineNum = static_cast<std::uint16_t>(lines);
  p.HiWordLineNum = static_cast<std::uint16_t>(lines >> 16);
}
inline std::uint32_t LengthCount(const ScanParameter& p) {
  return static_cast<std::uint32_t>(p.HiWordLength) << 16 | p.Length;
}
inline void SetLengthCount(ScanParameter& p, std::uint32_t length) {
  p.Length = static_cast<std::uint16_t>(length);
  p.HiWordLength = static_cast<std::uint16_t>(length >> 16);
}
// A page of open length: its line count has both words 0xFFFF.
inline bool IsOpenLength(const ScanParameter& p) { return LineCount(p) == kOpenCount; }

// Takes positions given in 1/2400 inch (ExtScanParam bit 6) to 1/300 inch,
// the unit the window adjustment works in; an open length stays open.
inline void ToUnits300(ScanParameter& p) {
  if ((p.ExtScanParam & 0x0040) == 0) return;
  p.Left = static_cast<std::uint16_t>(p.Left / 8);
  p.Top = static_cast<std::uint16_t>(p.Top / 8);
  p.Width = static_cast<std::uint16_t>(p.Width / 8);
  if (LengthCount(p) != kOpenCount) SetLengthCount(p, LengthCount(p) / 8);
  p.ExtScanParam = static_cast<std::uint16_t>(p.ExtScanParam & ~0x0040u);
}

inline bool SameRecord(const ScanParameter& a, const ScanParameter& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ExtScanParam bits.
namespace ext_scan {
inline constexpr std::uint16_t kJpegAlternate = 1u << 0;
inline constexpr std::uint16_t kStopOnMultifeed = 1u << 3;
inline constexpr std::uint16_t kUltrasonicAreas = 1u << 4;
inline constexpr std::uint16_t kUnit2400 = 1u << 6;
inline constexpr std::uint16_t kContinueOnMultifeed = 1u << 10;
inline constexpr std::uint16_t kTransferBothSides = 1u << 11;
inline constexpr std::uint16_t kContinuousScan = 1u << 13;
inline constexpr std::uint16_t kPreview = 1u << 14;
}  // namespace ext_scan

// Scan modes and methods by their numbers.
namespace scan_mode {
inline constexpr std::uint8_t kLineart = 0, kHalftone = 1, kGray = 2, kColor3 = 3, kColor = 4, kYcc = 6;
inline constexpr std::uint8_t kJpegColorFirst = 7, kJpegColorLast = 10, kJpegGray = 11, kMode12 = 12;
inline bool IsJpegColor(std::uint8_t mode) { return mode >= kJpegColorFirst && mode <= kJpegColorLast; }
}  // namespace scan_mode
namespace scan_method {
inline constexpr std::uint8_t kFlatbed = 0, kAdf = 1, kDuplex = 4, kRearOnly = 5;
inline constexpr std::uint8_t kAdfAlt = 11, kRearOnlyAlt = 12, kDuplexAlt = 13;
inline bool IsAdf(std::uint8_t method) { return method == kAdf || method == kDuplex || method == kRearOnly; }
}  // namespace scan_method

// The eight 256-byte device gamma tables: 1-3 front red, green, blue, 5-7
// rear; 0 and 4 only hold what the gamma preparation writes.
inline constexpr std::size_t kGammaTableCount = 8;
using GammaTable = std::array<std::uint8_t, 256>;
using GammaTables = std::array<GammaTable, kGammaTableCount>;
GammaTable IdentityGammaTable();
GammaTables IdentityGammaTables();

}  // namespace oem
