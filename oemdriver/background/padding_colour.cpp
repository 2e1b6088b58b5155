// SetPaddingColour's rules.
#include "oemdriver/background/padding_colour.h"

namespace oem {

namespace {

// The mean of the middle half of one interleaved channel of a line; 16-bit
// samples count by their high byte, the 8-bit level the filler writes.
std::uint8_t MiddleMean(std::span<const std::uint8_t> line, std::uint32_t pixels, std::uint32_t channels,
                        std::uint32_t channel, std::uint32_t sample_bytes) {
  // A quarter is left out at each end, rounded down: of 10 pixels, 2 to 7 count.
  const std::uint32_t first = pixels / 4;
  const std::uint32_t end = pixels - pixels / 4;
  std::uint64_t sum = 0;
  std::uint32_t count = 0;
  for (std::uint32_t p = first; p < end; ++p) {
    // The high byte is the second of a 16-bit sample. Pixel 2, channel 1 of three 16-bit channels
    // is at (2 * 3 + 1) * 2 + 1 = 15.
    const std::size_t at = (std::size_t{p} * channels + channel) * sample_bytes + (sample_bytes - 1);
    // A line shorter than the pixel count ends the sum early, and the mean is taken over the
    // samples actually read.
    if (at >= line.size()) break;
    sum += line[at];
    ++count;
  }
  return count == 0 ? 0 : static_cast<std::uint8_t>(sum / count);
}

// Gives one level per colour component; a one-channel line yields the same level three times.
// Below two pixels the colour passed as keep is returned.
PaddingColour FromLine(std::span<const std::uint8_t> line, const PaddingInput& in, const PaddingColour& keep) {
  const std::uint32_t channels = in.scan_mode == 2 || in.scan_mode == 11 ? 1 : 3;
  const std::uint32_t sample_bytes = in.bit_per_pixel == 16 || in.bit_per_pixel == 48 ? 2 : 1;
  if (in.background_pixels < 2) return keep;
  PaddingColour colour{};
  for (std::uint32_t k = 0; k < 3; ++k) {
    colour[k] = MiddleMean(line, in.background_pixels, channels, channels == 1 ? 0 : k, sample_bytes);
  }
  return colour;
}

PaddingColour Gray(std::uint8_t value) { return {value, value, value}; }

}  // namespace

// A front line in a raster mode settles both colours and returns; the gamma rules below serve the
// remaining cases.
PaddingColours ComputePaddingColours(const PaddingInput& in, const PaddingColours& current) {
  PaddingColours out = current;
  const std::uint8_t mode = in.scan_mode;
  const bool raster_mode = (mode >= 2 && mode <= 5) || mode >= 13;
  if (raster_mode && !in.front_line.empty()) {
    out.front = FromLine(in.front_line, in, current.front);
    if (in.scan_method == 4 && !in.rear_line.empty()) out.rear = FromLine(in.rear_line, in, current.rear);
    // Runs after the rear line was averaged and overrides it: when the derived window is
    // two-sided, the rear takes the front's colour.
    if (in.io_scan_method == 4 && (in.scan_method == 4 || in.scan_method == 5)) out.rear = out.front;
    return out;
  }

  const auto& g = in.gamma220;
  std::uint8_t d;
  std::uint8_t e;
  // Filters 1 to 3 pick their own table, with the rear four entries further on. Filter 0 and
  // values above 3 use the weighted mix, as an index past 7 would leave the array.
  if (in.color_filter != 0 && in.color_filter + 4 < 8) {
    d = g[in.color_filter];
    e = g[in.color_filter + 4];
  } else {
    // The weights 1, 3 and 2 add up to 6, so the result stays within 255: 60, 120 and 240 give 900
    // / 6 = 150.
    d = static_cast<std::uint8_t>((g[1] + 3 * g[2] + 2 * g[3]) / 6);
    e = static_cast<std::uint8_t>((g[5] + 3 * g[6] + 2 * g[7]) / 6);
  }
  switch (mode) {
    case 0:
    case 1: {
      std::uint8_t front = d <= 128 ? 0xFF : 0x00;
      std::uint8_t rear = e <= 128 ? 0xFF : 0x00;
      // Software gamma replaces the levels derived from the tables on both sides; the inversion
      // below still applies to the result.
      if (in.software_gamma) front = rear = in.lineart_padding_black ? 0x00 : 0xFF;
      if (in.invert_lineart_padding) {
        front = static_cast<std::uint8_t>(~front);
        rear = static_cast<std::uint8_t>(~rear);
      }
      out.front = Gray(front);
      out.rear = Gray(rear);
      break;
    }
    case 2:
      out.front = Gray(d);
      out.rear = Gray(e);
      break;
    case 3:
    case 4:
      out.front = {g[1], g[2], g[3]};
      out.rear = {g[5], g[6], g[7]};
      break;
    case 6:
      out.front = {d, 128, 128};
      out.rear = {e, 128, 128};
      break;
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
      out.front = out.rear = {0, 0, 0};
      break;
    // Modes 5, 12 and above have no gamma rule: the front stays as it was and the rear follows it.
    default:
      out.rear = out.front;
      break;
  }
  return out;
}

}  // namespace oem
