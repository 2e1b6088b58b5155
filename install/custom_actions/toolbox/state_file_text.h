// The text of the custom actions' state files: UTF-16LE without byte-order
// mark or terminator, of which a reader sees at most 508 bytes; and the
// numbers and records written into them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace custom_actions {

inline constexpr std::size_t kStateFileReadBytes = 508;

// The bytes written for a text.
std::vector<std::uint8_t> EncodeStateText(std::string_view utf8);

// What a reader sees of a file's bytes: the first 508 bytes as UTF-16LE up to
// the first zero character (a lone last byte is dropped); nullopt when the
// text is no valid UTF-16.
std::optional<std::string> DecodeStateText(std::span<const std::uint8_t> bytes);

// A number read as the C library's strtoul reads decimal text: blanks, a
// sign, then the leading digits; 0 without digits; the largest value on
// overflow; a minus sign negates modulo 2^32.
std::uint32_t ParseDecimal(std::string_view text);

// DRVCFG as the installer's property holds it: "0x" and hex digits; 0 for
// any other text.
std::uint32_t ParseDrvcfg(std::string_view text);

// DRVCFG.WO's record "<model>_<number>", split at the last "_". The model
// is set even when the number is refused; `accepted` when the number is 0 to
// 15. Nullopt for a text without "_".
struct WiaOnlyRecord {
  std::string model;
  std::uint32_t number = 0;
  bool accepted = false;
};
std::optional<WiaOnlyRecord> ParseWiaOnlyRecord(std::string_view text);
std::string FormatWiaOnlyRecord(std::string_view model, std::uint32_t number);

}  // namespace custom_actions
