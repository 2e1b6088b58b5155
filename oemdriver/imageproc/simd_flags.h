// Processor features the image stages may choose a variant by.
#pragma once

#include <cstdint>

namespace oemdriver::imageproc {

inline constexpr std::uint32_t kSimdMmx = 0x01;
inline constexpr std::uint32_t kSimd3DNow = 0x02;
inline constexpr std::uint32_t kSimdSse = 0x04;
inline constexpr std::uint32_t kSimdSse2 = 0x08;
inline constexpr std::uint32_t kSimdSse3 = 0x10;
inline constexpr std::uint32_t kSimdSsse3 = 0x20;
inline constexpr std::uint32_t kSimdSse41 = 0x40;
inline constexpr std::uint32_t kSimdSse42 = 0x80;
// AVX2 with the operating system saving its registers.
inline constexpr std::uint32_t kSimdAvx2 = 0x100;
// 512-bit byte permutes (AVX-512 BW and VBMI), with the system saving the
// registers.
inline constexpr std::uint32_t kSimdAvx512Vbmi = 0x200;

// Feature bits of this processor from CPUID (0 where CPUID does not exist).
std::uint32_t ReadSimdFlags();

}  // namespace oemdriver::imageproc
