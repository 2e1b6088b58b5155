// The scanner's 128-byte NVM record as the device keeps it (multi-byte fields
// big-endian, as on the wire), with its default factory image.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace emulator {

inline constexpr std::size_t kNvmSize = 128;
using NvmRecord = std::array<std::uint8_t, kNvmSize>;

namespace nvm_offset {
inline constexpr std::size_t kPadScanCount = 0;
inline constexpr std::size_t kAdfSimplexCount = 4;
inline constexpr std::size_t kAdfDuplexCount = 8;
inline constexpr std::size_t kBornMonth = 28;
inline constexpr std::size_t kFirstScanMonth = 34;
inline constexpr std::size_t kVerticalMagnification = 40;
inline constexpr std::size_t kHorizontalMagnification = 42;
inline constexpr std::size_t kCcdType = 44;
inline constexpr std::size_t kSerial = 46;
inline constexpr std::size_t kSerialSize = 24;
inline constexpr std::size_t kPowerSavingTime = 70;
inline constexpr std::size_t kRollerCount = 73;
inline constexpr std::size_t kMultifeedCount = 77;
inline constexpr std::size_t kJamCount = 81;
inline constexpr std::size_t kButtonNumber = 121;
inline constexpr std::size_t kPowerOffTime = 122;
}  // namespace nvm_offset

// The factory image of a DUNE9X with this serial (at most 23 characters).
NvmRecord default_nvm(std::string_view serial);

// The serial field as text (up to its NUL).
std::string nvm_serial(const NvmRecord& record);

// Stores `serial` NUL-padded into the serial field.
void set_nvm_serial(NvmRecord& record, std::string_view serial);

}  // namespace emulator
