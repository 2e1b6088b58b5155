// The option text a scan description may carry: "Key=" items, each followed
// by a decimal number, found anywhere in the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

struct ScanOptions {
  bool has_text = false;  // a non-empty option text was given
  std::int32_t auto_color_detect = 0;
  std::optional<std::int32_t> bit_depth_reduction;  // "BDR="
  std::optional<std::int32_t> color_dropout;        // replaces the record's colour
  std::int32_t despeckle = 0;
  std::int32_t auto_crop = 0;
  std::int32_t auto_deskew = 0;
  std::int32_t blank_page_removal = 0;
  std::int32_t edge_cleanup = 0;
  std::int32_t rotate_image = 0;
  std::int32_t flip_back_side = -1;  // below 0: not sent
};

// A key with no digits after it counts as absent; a number beyond 32 bits is
// held at the nearest end of the range.
ScanOptions ParseScanOptions(std::string_view text);

// The number after the first `key` in `text`, as above.
std::optional<std::int32_t> FindOptionNumber(std::string_view text, std::string_view key);
