// Reading the option text of a scan description.
#include "buttonhw/records/scan_options.h"

#include <cstdint>
#include <limits>

// Finds numbers in free text by plain substring search, without splitting the text into items.
// ParseScanOptions runs one search per key over the whole text, so the order of the options does
// not matter. Only a key's first occurrence counts, even when no digits follow it.
std::optional<std::int32_t> FindOptionNumber(std::string_view text, std::string_view key) {
  std::size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + key.size();
  // As the C library reads a number: blanks, a sign, then digits.
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  bool digits = false;
  // 2147483648, the size of the most negative 32-bit number, so that -2147483648 can be read
  // exactly.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    digits = true;
    // Past the limit further digits are skipped, not added. The value thus stays at or below
    // 21474836479, and a long run of digits cannot overflow 64 bits.
    if (value < kLimit) value = value * 10 + (text[i] - '0');
  }
  if (!digits) return std::nullopt;
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) value = std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min()) value = std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

ScanOptions ParseScanOptions(std::string_view text) {
  ScanOptions options;
  options.has_text = !text.empty();
  // Leaves the target at its default when the key is absent, so flip_back_side stays -1.
  auto read = [&](std::string_view key, std::int32_t& target) {
    if (auto value = FindOptionNumber(text, key)) target = *value;
  };
  read("AutoColorDetect=", options.auto_color_detect);
  // Stored as an optional so that an absent key differs from "BDR=0".
  options.bit_depth_reduction = FindOptionNumber(text, "BDR=");
  options.color_dropout = FindOptionNumber(text, "ColorDropout=");
  read("Despeckle=", options.despeckle);
  read("AutoCrop=", options.auto_crop);
  read("AutoDeskew=", options.auto_deskew);
  read("BlankPageRemoval=", options.blank_page_removal);
  read("EdgeCleanup=", options.edge_cleanup);
  read("RotateImage=", options.rotate_image);
  read("FlipBackSide=", options.flip_back_side);
  return options;
}
