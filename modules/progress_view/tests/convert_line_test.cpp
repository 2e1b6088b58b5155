/*
 * Checks the in-place conversion of image lines to BGR order, with and without a lookup table.
 * Records with predictable tables feed a list of cases whose expected bytes were worked out by
 * hand: formats, missing records, gamma already applied and partial pixels. A second test watches
 * the bytes behind the span. A third runs the wide and the plain variant on equal random lines and
 * compares the whole buffers.
 */
#include "modules/progress_view/convert_line.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "modules/progress_view/convert_line_wide.h"

namespace progress_view {
namespace {

// Red entry i = i + 1, green i + 2, blue i + 3, so each channel shows which
// table it went through.
ImageQualityRecord ColourRecord() {
  ImageQualityRecord r;
  r.format = kFormatRGB;
  r.table.resize(kColourTableBytes);
  for (std::size_t i = 0; i < kColourTableBytes; ++i) {
    // The cast wraps at 256, so red entry 255, which comes to 256, is stored as 0.
    r.table[i] = static_cast<std::uint8_t>(i % 256 + 1 + i / 256);
  }
  return r;
}

ImageQualityRecord GrayRecord() {
  ImageQualityRecord r;
  r.format = kFormatSingleChannel;
  r.table.resize(kGrayTableBytes);
  for (std::size_t i = 0; i < kGrayTableBytes; ++i) r.table[i] = static_cast<std::uint8_t>(255 - i);
  return r;
}

struct LineCase {
  const char* name;
  std::int32_t format;
  // Null stands for a line that has no settings record.
  const ImageQualityRecord* record;
  bool gammaApplied;
  std::vector<std::uint8_t> in;
  std::vector<std::uint8_t> expected;
};

TEST(ConvertLine, PerFormat) {
  const ImageQualityRecord colour = ColourRecord();
  const ImageQualityRecord gray = GrayRecord();
  // In BGR input the first byte is blue: 10 goes through the blue table to 13, 20 through green to
  // 22 and 30 through red to 31. The same bytes as RGB give red 11, green 22 and blue 33, written
  // in reverse as 33, 22, 11. With a null record, gamma already applied or a table too short for
  // three channels, RGB is just swapped.
  const LineCase cases[] = {
      {"gray through its table", kFormatSingleChannel, &gray, false, {0, 10, 255}, {255, 245, 0}},
      {"BGR per channel", kFormatBGR, &colour, false, {10, 20, 30, 0, 0, 0}, {13, 22, 31, 3, 2, 1}},
      {"RGB written as BGR", kFormatRGB, &colour, false, {10, 20, 30}, {33, 22, 11}},
      {"other formats as BGR", 7, &colour, false, {10, 20, 30}, {13, 22, 31}},
      {"unknown format as BGR", kFormatUnknown, &colour, false, {10, 20, 30}, {13, 22, 31}},
      {"gamma applied: RGB only swapped", kFormatRGB, &colour, true, {10, 20, 30}, {30, 20, 10}},
      {"gamma applied: BGR untouched", kFormatBGR, &colour, true, {10, 20, 30}, {10, 20, 30}},
      {"gamma applied: gray untouched", kFormatSingleChannel, &gray, true, {10, 20}, {10, 20}},
      {"no record: RGB swapped", kFormatRGB, nullptr, false, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
      {"no record: gray untouched", kFormatSingleChannel, nullptr, false, {1, 2, 3}, {1, 2, 3}},
      {"one-channel table too short for RGB", kFormatRGB, &gray, false, {1, 2, 3}, {3, 2, 1}},
      {"partial pixel left alone", kFormatRGB, &colour, false, {10, 20, 30, 40, 50}, {33, 22, 11, 40, 50}},
      {"partial pixel, swap only", kFormatRGB, nullptr, false, {1, 2, 3, 4}, {3, 2, 1, 4}},
      {"less than a pixel", kFormatBGR, &colour, false, {9, 9}, {9, 9}},
      {"empty line", kFormatRGB, &colour, false, {}, {}},
  };
  for (const LineCase& c : cases) {
    // The conversion overwrites its input, so it works on a copy of the constant case.
    std::vector<std::uint8_t> line = c.in;
    ConvertLine(c.format, c.record, line, c.gammaApplied);
    EXPECT_EQ(line, c.expected) << c.name;
  }
}

TEST(ConvertLine, NeverTouchesBytesBeyondTheSpan) {
  // A line claimed longer than the buffer is the caller's to cut; the span it
  // passes is all that is touched.
  const ImageQualityRecord colour = ColourRecord();
  std::vector<std::uint8_t> buffer(16, 0x55);
  // Seven bytes hold two whole pixels and one byte over.
  ConvertLine(kFormatRGB, &colour, std::span<std::uint8_t>(buffer.data(), 7), false);
  // Byte 6 is in the span but belongs to a partial pixel; bytes 7 to 15 are outside it. A
  // converted byte would show, since the tables map 0x55 (85) to 86, 87 or 88.
  for (std::size_t i = 6; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0x55) << i;
}

// The wide variant against the loops: random tables and lines of every
// length around its groups (48 colour bytes, 64 gray), partial pixels too.
TEST(ConvertLine, TheWideVariantGivesTheLoopsBytes) {
  if (!WideLinesSupported()) GTEST_SKIP() << "no AVX-512 VBMI here: only the loops run";
  // The fixed seed gives the same tables and lines on each run, so a failure can be repeated.
  std::mt19937 noise(54);
  ImageQualityRecord colour;
  ImageQualityRecord gray;
  for (std::size_t i = 0; i < kColourTableBytes; ++i) colour.table.push_back(static_cast<std::uint8_t>(noise()));
  for (std::size_t i = 0; i < kGrayTableBytes; ++i) gray.table.push_back(static_cast<std::uint8_t>(noise()));
  struct Way {
    const char* name;
    std::int32_t format;
    const ImageQualityRecord* record;
    bool gammaApplied;
  };
  const Way ways[] = {
      {"RGB through the tables", kFormatRGB, &colour, false},
      {"BGR through the tables", kFormatBGR, &colour, false},
      {"gray through its table", kFormatSingleChannel, &gray, false},
      {"RGB swapped only", kFormatRGB, nullptr, false},
      {"RGB, gamma applied", kFormatRGB, &colour, true},
  };
  for (const Way& way : ways) {
    // The lengths sit just below, on and just above multiples of the group sizes; 192 is a
    // multiple of both, four groups of 48 or three of 64. 7650 leaves a rest for either size.
    for (std::size_t length : {1, 2, 3, 47, 48, 49, 50, 63, 64, 65, 95, 96, 97, 143, 144, 191, 192, 1000, 7650}) {
      SCOPED_TRACE(testing::Message() << way.name << ", " << length << " bytes");
      // The 64 spare bytes lie behind the span but are compared too, so a wide store that runs
      // past the end of the line is caught.
      std::vector<std::uint8_t> line(length + 64);
      for (std::uint8_t& b : line) b = static_cast<std::uint8_t>(noise());
      std::vector<std::uint8_t> loops = line;
      ConvertLineUsing(true, way.format, way.record, std::span<std::uint8_t>(line.data(), length), way.gammaApplied);
      ConvertLineUsing(false, way.format, way.record, std::span<std::uint8_t>(loops.data(), length), way.gammaApplied);
      ASSERT_EQ(line, loops);
    }
  }
}

}  // namespace
}  // namespace progress_view
