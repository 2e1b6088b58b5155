// The device selection string the OEM library's SelectDevice takes, and the
// serial-number variants the initialisation retries go through.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lld {

// The longest serial the library keeps, and the longest selection string its
// target name holds.
inline constexpr std::size_t kMaxSerialChars = 128;
inline constexpr std::size_t kMaxSelectionChars = 255;

// The path's instance part: after the '#' that follows the first "pid_", up
// to the next '#', cut at its first '_'. Nullopt when the path has no "pid_"
// or no '#' after it.
std::optional<std::string> SelectionUnitPart(std::string_view devicePath);

// "usb:0x%3x:0x%3x:<serial>". Nullopt for a serial the library could not
// take: empty, longer than kMaxSerialChars, or holding control characters.
std::optional<std::string> UsbSelectionString(std::uint32_t vendorId, std::uint32_t productId,
                                              std::string_view serial);

// "tcpip:<address>:5547:KESTRELO"; nullopt for an empty or unusable address.
std::optional<std::string> NetworkSelectionString(std::string_view address);

// Drops every trailing '0' and every trailing byte of 0x80 or above; nullopt
// when nothing would be left.
std::optional<std::string> StripSelectionString(std::string selection);

// One retry stage: the serial text to select by and whether to strip.
struct SelectionStage {
  std::string serial;
  bool strip = false;
};

// The four stages, in order: the upper-case serial (or upper-case unit part
// when the registry gave no serial) stripped, as stored stripped, then both
// again unstripped.
std::array<SelectionStage, 4> SelectionStages(std::string_view registrySerial, std::string_view unitPart);

std::string UpperAscii(std::string_view text);

}  // namespace lld
