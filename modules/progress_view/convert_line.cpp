// Line conversion for the preview: tables per channel, RGB written as BGR.
#include "modules/progress_view/convert_line.h"

#include <utility>

#include "modules/progress_view/convert_line_wide.h"

namespace progress_view {

namespace {

void MapBytes(const std::uint8_t* table, std::span<std::uint8_t> line) {
  // A byte is its own index, so the table must have 256 entries.
  for (std::uint8_t& b : line) b = table[b];
}

// Byte 0 takes the blue channel, byte 1 green, byte 2 red; `swap` reads the
// source as RGB.
void MapPixels(const std::uint8_t* table, std::span<std::uint8_t> line, bool swap) {
  const std::uint8_t* red = table;
  const std::uint8_t* green = table + kChannelEntries;
  const std::uint8_t* blue = table + 2 * kChannelEntries;
  std::uint8_t* p = line.data();
  // Rounded down to whole pixels: of 10 bytes, 9 are converted and the last is left as it was.
  std::uint8_t* end = p + line.size() / 3 * 3;
  for (; p != end; p += 3) {
    // Both outer bytes are read before either is written, or a swap would look up a value already
    // replaced. RGB 10, 20, 30 becomes blue[30], green[20], red[10].
    std::uint8_t b0 = p[0];
    std::uint8_t b2 = p[2];
    if (swap) std::swap(b0, b2);
    p[0] = blue[b0];
    p[1] = green[p[1]];
    p[2] = red[b2];
  }
}

void SwapRedBlue(std::span<std::uint8_t> line) {
  std::uint8_t* p = line.data();
  std::uint8_t* end = p + line.size() / 3 * 3;
  for (; p != end; p += 3) std::swap(p[0], p[2]);
}

}  // namespace

void ConvertLine(std::int32_t pixelFormat, const ImageQualityRecord* record, std::span<std::uint8_t> line,
                 bool gammaApplied) {
  ConvertLineUsing(true, pixelFormat, record, line, gammaApplied);
}

// The wide variant takes the line's leading whole groups, the loops the rest.
void ConvertLineUsing(bool wide, std::int32_t pixelFormat, const ImageQualityRecord* record,
                      std::span<std::uint8_t> line, bool gammaApplied) {
  if (line.empty()) return;
  // The caller's wish counts only if the processor has the instructions; calling the wide
  // functions without them would fault.
  wide = wide && WideLinesSupported();
  // Any format but single channel is treated as three-channel and needs all three tables. A
  // shorter table is passed over, and the line is handled as if it had no record.
  const std::size_t needed = pixelFormat == kFormatSingleChannel ? kGrayTableBytes : kColourTableBytes;
  if (!gammaApplied && record != nullptr && record->table.size() >= needed) {
    const std::uint8_t* table = record->table.data();
    if (pixelFormat == kFormatSingleChannel) {
      const std::size_t done = wide ? MapBytesWide(table, line.data(), line.size()) : 0;
      MapBytes(table, line.subspan(done));
    } else {
      const bool swap = pixelFormat == kFormatRGB;
      // The wide step is 192 bytes, a multiple of three, so the scalar loop takes over on a pixel
      // boundary. Of 200 bytes, 192 go wide, six go through the loop and two stay untouched.
      const std::size_t done = wide ? MapPixelsWide(table, line.data(), line.size(), swap) : 0;
      MapPixels(table, line.subspan(done), swap);
    }
    return;
  }
  // Reached when no table is applied, also when gamma was applied earlier: RGB still has to become
  // BGR, while other formats stay as they are.
  if (pixelFormat == kFormatRGB) {
    const std::size_t done = wide ? SwapRedBlueWide(line.data(), line.size()) : 0;
    SwapRedBlue(line.subspan(done));
  }
}

}  // namespace progress_view
