// Pixel-format stages: widening, colour to gray, threshold, ordered dither and
// error diffusion, with the page's bit stream continuing across packets.
#include <gtest/gtest.h>

#include "oemdriver/imageproc/stage_table.h"
#include "oemdriver/imageproc/stages/halftone_matrices.h"
#include "oemdriver/imageproc/tests/stage_test_support.h"

namespace oemdriver::imageproc {
namespace {

using testing::Block;
using testing::Bytes;
using testing::OneStage;

TEST(Widen, SamplesAreWrittenTwiceOrCopied) {
  const Bytes in = {0, 7, 255};
  struct Case {
    std::uint32_t id;
    Bytes expected;
  };
  for (const Case& c : {Case{kStageColor24ToColor48, {0, 0, 7, 7, 255, 255}},
                        Case{kStageGray8ToGray16, {0, 0, 7, 7, 255, 255}}, Case{kStageNoProcessing, in}}) {
    OneStage stage(c.id, Block(PixelParams{1}));
    ASSERT_TRUE(stage.ok());
    EXPECT_EQ(stage.RunPage(in, 3), c.expected) << c.id;
  }
}

TEST(ColorToGray, WeightedAndSingleChannelVectors) {
  struct Case {
    std::uint32_t id;
    double r, g, b;
    std::uint8_t filter;
    Bytes in, expected;
  };
  const Case cases[] = {
      {kStageColor24ToGray8, 0.299, 0.587, 0.114, 0, {200, 100, 50}, {124}},
      {kStageColor24ToGray16, 0.299, 0.587, 0.114, 0, {200, 100, 50}, {124, 124}},
      {kStageColor24ToGray8, 0.299, 0.587, 0.114, 0, {255, 255, 255, 0, 0, 0}, {255, 0}},
      {kStageColor24ToGray8, 0.212671, 0.71516, 0.072169, 0, {255, 255, 255}, {254}},  // weights truncate
      {kStageColor24ToGray8, 0, 0, 0, 2, {1, 2, 3, 4, 5, 6}, {2, 5}},
      {kStageColor24ToGray8, 0, 0, 0, 1, {1, 2, 3}, {1}},
      {kStageColor24ToGray16, 0, 0, 0, 3, {1, 2, 3}, {3, 3}},
      {kStageColor24ToGray8, 2.0, 0, 0, 0, {200, 0, 0}, {400 & 0xFF}},  // low 8 bits
  };
  for (const Case& c : cases) {
    OneStage stage(c.id, Block(ColorToGrayParams{static_cast<std::uint32_t>(c.in.size() / 3), c.r, c.g, c.b, c.filter}));
    ASSERT_TRUE(stage.ok());
    EXPECT_EQ(stage.RunPage(c.in, c.in.size()), c.expected);
  }
}

TEST(ColorToGray, UnknownColorFilterIsRefused) {
  OneStage stage(kStageColor24ToGray8, Block(ColorToGrayParams{4, 0, 0, 0, 4}));
  EXPECT_FALSE(stage.ok());
  EXPECT_EQ(stage.list().Status(), 151u);
}

TEST(Lineart, ThresholdIsBlackAtOrBelow) {
  OneStage stage(kStageGray8ToLineart, Block(LineartParams{8, 128}));
  ASSERT_TRUE(stage.ok());
  const Bytes in = {128, 129, 0, 255, 127, 130, 128, 200};
  EXPECT_EQ(stage.RunPage(in, 8), (Bytes{0b10101010}));
}

TEST(Lineart, LinesArePackedWithoutBreak) {
  OneStage stage(kStageGray8ToLineart, Block(LineartParams{12, 128}));
  ASSERT_TRUE(stage.ok());
  Bytes page(24, 255);
  page[12] = 0;  // first pixel of the second line
  EXPECT_EQ(stage.RunPage(page, 12), (Bytes{0x00, 0x08, 0x00}));
  // One 12-pixel line alone gives one byte.
  EXPECT_EQ(stage.RunPage(Bytes(12, 0), 12), (Bytes{0xFF}));
}

// Bilevel stages keep the bits of a packet's last partial byte for the next
// packet, so any split of a page gives the same bytes.
TEST(Bilevel, SplitsGiveTheSameBitStream) {
  const std::uint32_t width = 12, lines = 23;
  const Bytes page = testing::TestImage(width, lines);
  HalftoneParams halftone{width, 0, 1, {}};
  const std::vector<std::pair<std::uint32_t, Bytes>> stages = {
      {kStageGray8ToLineart, Block(LineartParams{width, 128})},
      {kStageGray8ToHalftone, Block(halftone)},
  };
  for (const auto& [id, block] : stages) {
    OneStage stage(id, block);
    ASSERT_TRUE(stage.ok());
    const Bytes whole = stage.RunPage(page, width);
    EXPECT_EQ(whole.size(), width * lines / 8);
    EXPECT_EQ(stage.RunPage(page, width, 1), whole) << id;
    EXPECT_EQ(stage.RunPage(page, width, 7), whole) << id;
  }
}

// Per-pixel reference of the threshold stages: bit k of the page's stream is
// black unless the pixel lies above matrix[line % 8][k % 8].
Bytes ReferenceBits(const Bytes& page, std::uint32_t width, const std::uint8_t* matrix) {
  Bytes out(page.size() / 8, 0);
  for (std::size_t k = 0; k < out.size() * 8; ++k) {
    const bool white = matrix[8 * ((k / width) % 8) + k % 8] < page[k];
    if (!white) out[k / 8] |= static_cast<std::uint8_t>(0x80u >> (k % 8));
  }
  return out;
}

TEST(Bilevel, ThresholdStagesMatchAPerPixelReference) {
  const std::uint32_t width = 37, lines = 19;
  const Bytes page = testing::TestImage(width, lines, 5);
  std::uint8_t flat[64];
  for (auto& t : flat) t = 100;
  OneStage lineart(kStageGray8ToLineart, Block(LineartParams{width, 100}));
  ASSERT_TRUE(lineart.ok());
  EXPECT_EQ(lineart.RunPage(page, width), ReferenceBits(page, width, flat));
  EXPECT_EQ(lineart.RunPage(page, width, 3), ReferenceBits(page, width, flat));
  for (std::uint8_t index : {0, 1, 7, 15}) {
    OneStage halftone(kStageGray8ToHalftone, Block(HalftoneParams{width, 0, index, {}}));
    ASSERT_TRUE(halftone.ok());
    const Bytes expected = ReferenceBits(page, width, kBuiltInHalftoneMatrices[index].data());
    EXPECT_EQ(halftone.RunPage(page, width), expected) << int(index);
    EXPECT_EQ(halftone.RunPage(page, width, 2), expected) << int(index);
  }
}

TEST(Halftone, RowFollowsTheLineAndColumnTheBit) {
  OneStage stage(kStageGray8ToHalftone, Block(HalftoneParams{8, 0, 0, {}}));
  ASSERT_TRUE(stage.ok());
  // Matrix 0 rows 0 and 1 against 128: white where the entry is below 128.
  const Bytes page(16, 128);
  EXPECT_EQ(stage.RunPage(page, 8), (Bytes{0x70, 0x0F}));
  // Two packets continue the rows.
  EXPECT_EQ(stage.RunPage(page, 8, 1), (Bytes{0x70, 0x0F}));
  // A new page starts at row 0 again.
  EXPECT_EQ(stage.RunPage(Bytes(8, 128), 8), (Bytes{0x70}));
}

TEST(Halftone, CustomMatrixAndIndexSelection) {
  HalftoneParams custom{8, 1, 0, {}};
  for (int i = 0; i < 64; ++i) custom.CustomMatrix[i] = static_cast<std::uint8_t>(i < 8 ? i * 32 : 0);
  OneStage stage(kStageGray8ToHalftone, Block(custom));
  ASSERT_TRUE(stage.ok());
  EXPECT_EQ(stage.RunPage(Bytes(8, 100), 8), (Bytes{0x0F}));  // 0,32,64,96 < 100 are white

  // Index 16 or more selects matrix 0; 8 to 12 repeat 3, 4, 5, 6 and 0.
  EXPECT_EQ(kBuiltInHalftoneMatrices[8], kBuiltInHalftoneMatrices[3]);
  EXPECT_EQ(kBuiltInHalftoneMatrices[12], kBuiltInHalftoneMatrices[0]);
  OneStage wide(kStageGray8ToHalftone, Block(HalftoneParams{8, 0, 200, {}}));
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ(wide.RunPage(Bytes(8, 128), 8), (Bytes{0x70}));
  EXPECT_EQ(kBuiltInHalftoneMatrices[15][0], 6);
  EXPECT_EQ(kBuiltInHalftoneMatrices[15][63], 82);
}

TEST(Halftone, ZeroWidthIsRefused) {
  OneStage stage(kStageGray8ToHalftone, Block(HalftoneParams{0, 0, 0, {}}));
  EXPECT_FALSE(stage.ok());
  EXPECT_EQ(stage.list().Status(), 151u);
  EXPECT_EQ(stage.list().Error(), 2005u);
}

TEST(ErrorDiffusion, FlatWhiteStaysWhite) {
  OneStage stage(kStageGray8ToErrorDiffusion, Block(PixelParams{16}));
  ASSERT_TRUE(stage.ok());
  EXPECT_EQ(stage.RunPage(Bytes(16 * 4, 255), 16), Bytes(8, 0x00));
  EXPECT_EQ(stage.RunPage(Bytes(16 * 4, 0), 16), Bytes(8, 0xFF));
}

// A small hand-checked image. The pixel below the last line of a packet is
// the line itself, so the result depends on the packet size; the two error
// rows share an entry, which these vectors pin.
TEST(ErrorDiffusion, HandCheckedVectorsAtFixedPacketSizes) {
  const Bytes page = {100, 110, 120, 130, 140, 100, 90, 200, 60, 70, 80, 90, 128, 128, 128, 128};
  struct Case {
    std::uint32_t lines_per_packet;
    Bytes expected;
  };
  for (const Case& c : {Case{0, {166, 244}}, Case{2, {166, 242}}, Case{1, {166, 213}}}) {
    OneStage stage(kStageGray8ToErrorDiffusion, Block(PixelParams{4}));
    ASSERT_TRUE(stage.ok());
    EXPECT_EQ(stage.RunPage(page, 4, c.lines_per_packet), c.expected) << c.lines_per_packet;
  }
  OneStage flat(kStageGray8ToErrorDiffusion, Block(PixelParams{4}));
  ASSERT_TRUE(flat.ok());
  EXPECT_EQ(flat.RunPage(Bytes(16, 200), 4), (Bytes{4, 21}));
}

TEST(ErrorDiffusion, EveryPageStartsFresh) {
  OneStage stage(kStageGray8ToErrorDiffusion, Block(PixelParams{4}));
  ASSERT_TRUE(stage.ok());
  const Bytes page = {100, 110, 120, 130, 140, 100, 90, 200, 60, 70, 80, 90, 128, 128, 128, 128};
  const Bytes first = stage.RunPage(page, 4);
  EXPECT_EQ(stage.RunPage(page, 4), first);
}

TEST(ErrorDiffusion, ZeroWidthIsRefused) {
  OneStage stage(kStageGray8ToErrorDiffusion, Block(PixelParams{0}));
  EXPECT_FALSE(stage.ok());
  EXPECT_EQ(stage.list().Status(), 151u);
}

}  // namespace
}  // namespace oemdriver::imageproc
