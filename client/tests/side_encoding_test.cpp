// The whole road's sides: the view's streams over reused memory, and its BMP
// images encoded where they lie, pixel for pixel whatever their depth, row
// order, width and palette.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <filesystem>
#include <random>
#include <vector>

#include "platform/testing/temp_machine_root.h"
#include "client/page_sink.h"
#include "client/side_stream.h"
#include "client/tests/decoded_png.h"

namespace mainjob {
namespace {

namespace fs = std::filesystem;

// Stores the low `bytes` bytes of `v` from the lowest up, the order BMP headers use: Put(b, 10,
// 54, 4) gives 36 00 00 00 in hex. It overwrites in place, so `b` must already reach past at +
// bytes.
void Put(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The shape of one test image. MakeBmp handles 24 and 8 bits by name and treats other depths as
// 1-bit; an 8-bit case needs at least one palette colour, since indexes are drawn modulo its size.
struct BmpCase {
  const char* name;
  std::uint32_t width, height, bits;
  bool top_down;
  // Palette colours as B,G,R; empty gives a 24-bit image.
  std::vector<std::array<std::uint8_t, 3>> palette;
};

struct Bmp {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> expected;  // RGB or gray samples, top line first
};

// A BMP image of noise in the case's shape, and the samples a reader must
// see in it: colours as R,G,B, palette entries by their luminance, 1-bit
// pixels black where that is below 128.
Bmp MakeBmp(const BmpCase& c, std::mt19937& noise) {
  // Lines are padded to whole 32-bit words: 101 pixels of 24 bits are 2424 bits, giving 76 words
  // or 304 bytes, of which 303 hold pixels.
  const std::uint32_t row = (c.width * c.bits + 31) / 32 * 4;
  // The pixels follow the 14-byte file header, the 40-byte info header and four bytes per palette
  // entry, so three colours put them at 66.
  const std::uint32_t offset = 54 + static_cast<std::uint32_t>(c.palette.size()) * 4;
  Bmp bmp;
  // Zero filling matters: header fields not set below must read as 0, and the 1-bit branch only
  // ORs bits in.
  bmp.bytes.assign(offset + std::size_t{row} * c.height, 0);
  std::vector<std::uint8_t>& b = bmp.bytes;
  b[0] = 'B';
  b[1] = 'M';
  Put(b, 2, static_cast<std::uint32_t>(b.size()), 4);
  Put(b, 10, offset, 4);
  Put(b, 14, 40, 4);
  Put(b, 18, c.width, 4);
  // A negative height marks the top line as stored first: 9 lines top-down are written as -9, or
  // FFFFFFF7 in hex.
  Put(b, 22, c.top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(c.height)) : c.height, 4);
  Put(b, 26, 1, 2);
  Put(b, 28, c.bits, 2);
  Put(b, 46, static_cast<std::uint32_t>(c.palette.size()), 4);
  std::vector<std::uint8_t> grays;
  for (std::size_t i = 0; i < c.palette.size(); ++i) {
    const auto& [blue, green, red] = c.palette[i];
    b[54 + i * 4] = blue;
    b[55 + i * 4] = green;
    b[56 + i * 4] = red;
    // The weights add up to 1000 and the 500 rounds to nearest, so equal channels keep their
    // value. Blue 200, green 10, red 10 gives 32160 / 1000 = 32.
    grays.push_back(static_cast<std::uint8_t>((blue * 114u + green * 587u + red * 299u + 500) / 1000));
  }
  for (std::uint32_t y = 0; y < c.height; ++y) {
    std::uint8_t* line = b.data() + offset + std::size_t{c.top_down ? y : c.height - 1 - y} * row;
    for (std::uint32_t x = 0; x < c.width; ++x) {
      if (c.bits == 24) {
        for (int k = 0; k < 3; ++k) line[x * 3 + k] = static_cast<std::uint8_t>(noise());
        // The file holds B,G,R while the expected samples are R,G,B, hence the reversed offsets.
        bmp.expected.insert(bmp.expected.end(), {line[x * 3 + 2], line[x * 3 + 1], line[x * 3]});
      } else if (c.bits == 8) {
        line[x] = static_cast<std::uint8_t>(noise() % grays.size());
        bmp.expected.push_back(grays[line[x]]);
      } else {
        const std::uint32_t index = noise() % 2;
        // The leftmost pixel is the highest bit: x = 10 goes to byte 1, shifted left by 5.
        line[x / 8] |= static_cast<std::uint8_t>(index << (7 - x % 8));
        // With a single palette entry, index 1 has no colour and is expected as black.
        const std::uint8_t gray = index < grays.size() ? grays[index] : 0;
        bmp.expected.push_back(gray < 128 ? 0 : 255);
      }
    }
    // Padding bits and bytes carry noise: the reader must ignore them.
    for (std::uint32_t at = (c.width * c.bits + 7) / 8; at < row; ++at) line[at] = static_cast<std::uint8_t>(noise());
    // Sets the unused low bits of the last pixel byte, which the loop above leaves out. At width
    // 75 three bits are pixels, so 0x1F is ORed into byte 9 and the pixels stay as they were.
    if (c.bits == 1 && c.width % 8 != 0) line[c.width / 8] |= static_cast<std::uint8_t>(0xFF >> (c.width % 8));
  }
  return bmp;
}

using testing::DecodedPng;

// All 256 indexes get an entry with equal channels, so MakeBmp expects index i as gray i, or as
// 255 - i when inverted.
std::vector<std::array<std::uint8_t, 3>> GrayRamp(bool inverted) {
  std::vector<std::array<std::uint8_t, 3>> palette;
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(inverted ? 255 - i : i);
    palette.push_back({v, v, v});
  }
  return palette;
}

// Each case goes through MakeBmp, EncodeBmpSide and DecodedPng, and the decoded samples must equal
// the expected ones. The fixed seed repeats the same images on each run, but a case's noise
// depends on the cases before it.
TEST(BmpSide, EveryDepthRowOrderWidthAndPaletteEncodesPixelForPixel) {
  // Channels are in palette order B,G,R. By luminance dark_blue is 32 and light_red 179, so in
  // 1-bit images they fall on opposite sides of 128.
  const std::array<std::uint8_t, 3> black{0, 0, 0}, white{255, 255, 255}, dark_blue{200, 10, 10},
      light_red{90, 160, 250};
  // No width here fills its row exactly, so every case has padding bytes, and every 1-bit case
  // also has unused bits in its last pixel byte.
  const BmpCase cases[] = {
      {"colour, bottom-up", 643, 37, 24, false, {}},
      {"colour, top-down, padded rows", 101, 9, 24, true, {}},
      {"colour, one pixel", 1, 1, 24, false, {}},
      {"gray, the view's own palette", 517, 21, 8, false, GrayRamp(false)},
      {"gray, top-down, inverted palette", 33, 17, 8, true, GrayRamp(true)},
      {"gray, a short colour palette", 30, 11, 8, false, {dark_blue, light_red, white}},
      {"line art, 1 is white", 1003, 13, 1, false, {black, white}},
      {"line art, 1 is black, top-down", 75, 9, 1, true, {white, black}},
      {"line art, both colours dark", 19, 5, 1, false, {black, dark_blue}},
      {"line art, both colours light", 3, 5, 1, true, {white, light_red}},
      {"line art, one palette entry", 12, 4, 1, false, {white}},
  };
  const platform::testing::TempMachineRoot root;
  ScanOptions options;
  options.resolution = 200;
  std::mt19937 noise(54);
  int n = 0;
  for (const BmpCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bmp bmp = MakeBmp(c, noise);
    const fs::path path = root.directory() / (std::to_string(n++) + ".png");
    const EncodedSide side = EncodeBmpSide(bmp.bytes, path, options, 1, "front");
    // Stops here on a failure, as there would be no image to decode; the message carries the
    // encoder's own text.
    ASSERT_TRUE(side.written) << side.text;
    // The flag matches the layout of `expected`: three samples a pixel for 24-bit images, one for
    // the others.
    EXPECT_EQ(DecodedPng(path, c.bits == 24), bmp.expected);
  }
}

TEST(BmpSide, ABrokenImageIsRefusedWithItsReason) {
  const platform::testing::TempMachineRoot root;
  std::mt19937 noise(7);
  Bmp bmp = MakeBmp({"colour", 10, 10, 24, false, {}}, noise);
  // Leaves 373 of 374 bytes. The lost byte is only padding of the last stored row, yet the image
  // must still be refused.
  bmp.bytes.pop_back();
  const EncodedSide side = EncodeBmpSide(bmp.bytes, root.directory() / "cut.png", ScanOptions{}, 1, "back");
  EXPECT_FALSE(side.written);
  EXPECT_NE(side.text.find("cut short"), std::string::npos) << side.text;
  // A refusal must leave no file under the page's name.
  EXPECT_FALSE(fs::exists(root.directory() / "cut.png"));
}

// Written as the view writes a side: a header, lines appended, the header
// written again at the start, and a gap past the end reads as zeros, also
// in memory an earlier side wrote.
TEST(SideStream, HoldsWhatWasWrittenAndItsMemoryServesTheNextSide) {
  const auto memory = std::make_shared<SideMemory>(2);
  SideBytes first;
  {
    auto stream = platform::make_com_object<SideStream>(memory);
    // Each buffer has its own fill value, so the checks below can tell which write a byte came
    // from.
    const std::vector<std::uint8_t> header(54, 1), line(7650, 2), again(54, 3);
    ASSERT_EQ(stream->Write(header.data(), 54, nullptr), platform::S_OK);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(stream->Write(line.data(), 7650, nullptr), platform::S_OK);
    // Going back to the start must overwrite the 54 header bytes without cutting off the lines
    // behind them.
    ASSERT_EQ(stream->Seek(0, platform::STREAM_SEEK_SET, nullptr), platform::S_OK);
    std::uint32_t written = 0;
    ASSERT_EQ(stream->Write(again.data(), 54, &written), platform::S_OK);
    EXPECT_EQ(written, 54u);
    std::uint64_t end = 0;
    // Moves 4 bytes past the end at 765054; the one-byte write that follows makes the size 765059,
    // with the gap in between.
    ASSERT_EQ(stream->Seek(4, platform::STREAM_SEEK_END, &end), platform::S_OK);
    ASSERT_EQ(stream->Write(line.data(), 1, nullptr), platform::S_OK);
    std::uint8_t read[2] = {};
    std::uint32_t count = 0;
    // Five back from the new end is the first byte of the gap.
    ASSERT_EQ(stream->Seek(-5, platform::STREAM_SEEK_END, nullptr), platform::S_OK);
    ASSERT_EQ(stream->Read(read, 2, &count), platform::S_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(read[0], 0);  // the gap
    first = stream->TakeBytes();
    // The size must hold before the iterator arithmetic below, which would otherwise leave the
    // buffer.
    ASSERT_EQ(first.size(), 54u + 765000 + 5);
    EXPECT_EQ(std::vector<std::uint8_t>(first.begin(), first.begin() + 54), again);
    EXPECT_EQ(first[54], 2);
    EXPECT_EQ(first[54 + 765000 - 1], 2);
    EXPECT_EQ(std::vector<std::uint8_t>(first.end() - 5, first.end()), (std::vector<std::uint8_t>{0, 0, 0, 0, 2}));
    platform::STATSTG stat;
    ASSERT_EQ(stream->Stat(&stat, 0), platform::S_OK);
    EXPECT_EQ(stat.cbSize, 0u) << "the bytes were taken";
  }
  // Noted before the buffer is moved away, so that later streams can be checked for using the same
  // allocation.
  const std::uint8_t* room = first.data();
  const std::size_t capacity = first.capacity();
  memory->Give(std::move(first));
  auto next = platform::make_com_object<SideStream>(memory);
  const std::uint8_t byte = 9;
  ASSERT_EQ(next->Write(&byte, 1, nullptr), platform::S_OK);
  SideBytes second = next->TakeBytes();
  // Only the newly written byte counts as content, though the buffer still has the first side's
  // large capacity.
  EXPECT_EQ(second, SideBytes{9});
  EXPECT_EQ(second.data(), room) << "the first side's memory was not used again";
  EXPECT_EQ(second.capacity(), capacity);
  memory->Give(std::move(second));
  auto gapped = platform::make_com_object<SideStream>(memory);
  // Starts with a gap on an empty stream, over memory that earlier sides filled with other values.
  ASSERT_EQ(gapped->Seek(100, platform::STREAM_SEEK_SET, nullptr), platform::S_OK);
  ASSERT_EQ(gapped->Write(&byte, 1, nullptr), platform::S_OK);
  const SideBytes third = gapped->TakeBytes();
  // Without the same memory, the zeros checked next would prove nothing about clearing old bytes.
  ASSERT_EQ(third.data(), room);
  SideBytes expected(101, 0);
  expected[100] = 9;
  EXPECT_EQ(third, expected) << "the gap holds an earlier side's bytes";
  // The size the view announced is made room for at once.
  auto announced = platform::make_com_object<SideStream>(memory, capacity * 2);
  ASSERT_EQ(announced->Write(&byte, 1, nullptr), platform::S_OK);
  EXPECT_GE(announced->TakeBytes().capacity(), capacity * 2);
}

}  // namespace
}  // namespace mainjob
