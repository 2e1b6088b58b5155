// The byte images the maintenance operations send: the clock block and the
// two shading-parameter blocks built from the raw-data control record.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>

namespace oem {

inline constexpr std::size_t kClockBlockSize = 9;
inline constexpr std::size_t kShadingBlockSize = 16;
inline constexpr std::size_t kShadingOffsetBlockSize = 8;
// The largest offset the sign-and-magnitude field holds (23 bits).
inline constexpr std::int32_t kShadingOffsetLimit = 0x7FFFFF;

// Year (32-bit), month, day, hour, minute, second; big-endian.
std::array<std::uint8_t, kClockBlockSize> ClockBlock(const std::tm& local);

// The 16-byte shading parameters in host order (bytes 0-1 as the record
// holds them).
std::array<std::uint8_t, kShadingBlockSize> ShadingParameters(const std::array<std::uint8_t, 32>& record,
                                                              std::uint8_t mode);
// The offset block: bytes 2-4 the record's signed offset in sign and
// magnitude; none when the offset does not fit 23 bits.
std::optional<std::array<std::uint8_t, kShadingOffsetBlockSize>> ShadingOffsetBlock(
    const std::array<std::uint8_t, 32>& record);

}  // namespace oem
