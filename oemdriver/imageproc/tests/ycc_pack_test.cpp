// Sensor packing, YCC and software gamma stages.
#include <gtest/gtest.h>

#include <cstdlib>

#include "oemdriver/imageproc/stage_table.h"
#include "oemdriver/imageproc/tests/stage_test_support.h"

namespace oemdriver::imageproc {
namespace {

using testing::Block;
using testing::Bytes;
using testing::OneStage;

// Runs single imaging stages over tiny pages whose output can be worked out by hand: YCC to colour
// and back, planar and sensor-line packing, and software gamma. A test fills a parameter block,
// hands it to OneStage, checks whether setup took it, then compares the bytes that come out. Parts
// supplies the YCC weights, with identity gamma tables so that switching gamma on changes nothing
// until a test alters a table. Bad parameters may be refused at setup or only when a packet is
// processed, so the refusal tests check which of the two fails.
YccParams Parts(std::uint32_t pixel, bool gamma = false) {
  YccParams p;
  p.Pixel = pixel;
  p.fYCCRPart = 0.299;
  p.fYCCGPart = 0.587;
  p.fYCCBPart = 0.114;
  p.blApplyGamma = gamma ? 1 : 0;
  p.Red = p.Green = p.Blue = testing::Identity();
  return p;
}

// Six input bytes carry a 2 x 2 block: four lumas, then Cr and Cb. In the first case Cr is 127
// above neutral, so green is 255 - 0.714 * 127, about 164, while blue stays at 255.
TEST(Q7YccToColor, SaturatesAndOrdersTheBlockPixels) {
  OneStage stage(kStageQ7YccToColor24, Block(Parts(2)));
  ASSERT_TRUE(stage.ok());
  // Y = 255 with strongly positive Cr: red saturates at 255.
  EXPECT_EQ(stage.RunPage({255, 255, 255, 255, 255, 128}, 6),
            (Bytes{255, 164, 255, 255, 164, 255, 255, 164, 255, 255, 164, 255}));
  // Neutral chroma: luma A0, B0, A1, B1 land on line A then line B.
  EXPECT_EQ(stage.RunPage({10, 20, 30, 40, 128, 128}, 6),
            (Bytes{10, 10, 10, 30, 30, 30, 20, 20, 20, 40, 40, 40}));
  // Strongly negative Cr: red clamps at 0.
  EXPECT_EQ(stage.RunPage({0, 0, 0, 0, 0, 128}, 6)[0], 0);
}

TEST(Q7YccToColor, GammaTablesApplyPerChannel) {
  YccParams p = Parts(2, true);
  for (int i = 0; i < 256; ++i) {
    // The inverted red table shows that the lookup follows the conversion: gray 10 becomes red 255
    // - 10 = 245, and the constant tables give 1 and 2.
    p.Red[i] = static_cast<std::uint8_t>(255 - i);
    p.Green[i] = 1;
    p.Blue[i] = 2;
  }
  OneStage stage(kStageQ7YccToColor24, Block(p));
  ASSERT_TRUE(stage.ok());
  EXPECT_EQ(stage.RunPage({10, 10, 10, 10, 128, 128}, 6), (Bytes{245, 1, 2, 245, 1, 2, 245, 1, 2, 245, 1, 2}));
}

TEST(ColorToQ7Ycc, GrayBlockEncodesWithTheChromaTrick) {
  OneStage stage(kStageColor24ToQ7Ycc, Block(Parts(2)));
  ASSERT_TRUE(stage.ok());
  // Twelve bytes are two lines of two pixels, just one block. The expected values are exact: gray
  // 128 encodes as luma 127 and chroma 129, not as 128 throughout.
  EXPECT_EQ(stage.RunPage(Bytes(12, 128), 6), (Bytes{127, 127, 127, 127, 129, 129}));
  // An odd last line has no partner and gives nothing.
  EXPECT_EQ(stage.RunPage(Bytes(18, 128), 6), (Bytes{127, 127, 127, 127, 129, 129}));
}

// Three pixels are 9 bytes a line, so 18 bytes make a full line pair and only the width is at
// fault. The encoder passes setup and fails on the packet; the decoder already fails at setup.
TEST(ColorToQ7Ycc, OddWidthIsRefused) {
  OneStage encode(kStageColor24ToQ7Ycc, Block(Parts(3)));
  ASSERT_TRUE(encode.ok());
  const std::uint8_t* out = nullptr;
  std::uint32_t size = 0;
  const Bytes in(18, 0);
  ASSERT_TRUE(encode.list().BeginPage());
  EXPECT_FALSE(encode.list().Process(in.data(), 18, &out, &size));
  EXPECT_EQ(encode.list().Status(), 151u);
  OneStage decode(kStageQ7YccToColor24, Block(Parts(3)));
  EXPECT_FALSE(decode.ok());
}

TEST(Ycc, RoundTripStaysCloseOnSmoothColour) {
  const std::uint32_t pixel = 16, lines = 8;
  Bytes page(pixel * 3 * lines);
  for (std::uint32_t y = 0; y < lines; ++y) {
    for (std::uint32_t x = 0; x < pixel; ++x) {
      std::uint8_t* px = &page[(y * pixel + x) * 3];
      // Constant colour per 2 x 2 block, so subsampling loses nothing.
      px[0] = static_cast<std::uint8_t>(40 + 12 * (x / 2));
      // The ranges stay inside a byte, so the casts never wrap: red ends at 124, green falls to
      // 170 and blue ends at 134.
      px[1] = static_cast<std::uint8_t>(200 - 10 * (y / 2));
      px[2] = static_cast<std::uint8_t>(90 + 5 * (x / 2) + 3 * (y / 2));
    }
  }
  OneStage encode(kStageColor24ToQ7Ycc, Block(Parts(pixel)));
  OneStage decode(kStageQ7YccToColor24, Block(Parts(pixel)));
  ASSERT_TRUE(encode.ok() && decode.ok());
  const Bytes ycc = encode.RunPage(page, pixel * 3);
  // Each 2 x 2 block shrinks from 12 bytes to 6, so 384 bytes become 192.
  ASSERT_EQ(ycc.size(), page.size() / 2);
  const Bytes back = decode.RunPage(ycc, pixel * 3 / 2 * 2);
  ASSERT_EQ(back.size(), page.size());
  for (std::size_t i = 0; i < page.size(); ++i) EXPECT_LE(std::abs(back[i] - page[i]), 4) << i;
  // Whole line pairs are split-safe.
  EXPECT_EQ(encode.RunPage(page, pixel * 3, 2), ycc);
  EXPECT_EQ(encode.RunPage(page, pixel * 3, 6), ycc);
  // One row of 8 blocks is 48 bytes, the same as one colour line, so each packet here decodes to
  // two lines.
  EXPECT_EQ(decode.RunPage(ycc, pixel * 3, 1), back);
}

TEST(ColorPack, PlanarAndInterleavedRoundTrip) {
  OneStage pack(kStageZl417ColorPack, Block(PixelParams{2}));
  OneStage unpack(kStageBackgroundColorUnpack, Block(PixelParams{2}));
  ASSERT_TRUE(pack.ok() && unpack.ok());
  // Each 6-byte line holds its own three planes, 1 2, 10 20 and 100 200, so one line per packet is
  // enough to interleave.
  const Bytes planar = {1, 2, 10, 20, 100, 200, 3, 4, 30, 40, 150, 250};
  const Bytes interleaved = {1, 10, 100, 2, 20, 200, 3, 30, 150, 4, 40, 250};
  EXPECT_EQ(pack.RunPage(planar, 6), interleaved);
  EXPECT_EQ(pack.RunPage(planar, 6, 1), interleaved);
  EXPECT_EQ(unpack.RunPage(interleaved, 6), planar);
}

TEST(SoftwareGamma, ChannelCUsesTableCPlusOne) {
  SoftwareGammaParams p{1, 2, {}};
  // Table t is filled with 10 * t, so an output byte names the table used: 10 for gray, then 10,
  // 20, 30 across a colour pixel. A 0 would mean table 0 was picked.
  for (int t = 0; t < 4; ++t) p.Tables[t].fill(static_cast<std::uint8_t>(10 * t));
  OneStage gray(kStageSoftwareGamma, Block(p));
  ASSERT_TRUE(gray.ok());
  EXPECT_EQ(gray.RunPage({1, 2, 3, 4}, 2), (Bytes{10, 10, 10, 10}));
  p.BytesPerPixel = 3;
  OneStage colour(kStageSoftwareGamma, Block(p));
  ASSERT_TRUE(colour.ok());
  const Bytes page = testing::TestImage(6, 9);
  const Bytes whole = colour.RunPage(page, 6);
  for (std::size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(whole[i], 10 * (1 + i % 3));
  EXPECT_EQ(colour.RunPage(page, 6, 1), whole);
  // Nine lines cut by seven leave a short last packet of two lines, which must not change the
  // result.
  EXPECT_EQ(colour.RunPage(page, 6, 7), whole);
}

// Setup accepts four channels; the refusal comes with the first packet, here one line of two
// 4-byte pixels.
TEST(SoftwareGamma, MoreThanThreeChannelsIsRefused) {
  OneStage stage(kStageSoftwareGamma, Block(SoftwareGammaParams{4, 2, {}}));
  ASSERT_TRUE(stage.ok());
  const Bytes in(8, 0);
  const std::uint8_t* out = nullptr;
  std::uint32_t size = 0;
  EXPECT_FALSE(stage.list().Process(in.data(), 8, &out, &size));
  EXPECT_EQ(stage.list().Status(), 151u);
}

TEST(TansyYcc, NeutralChromaGivesGrayAndTablesClamp) {
  YccParams p = Parts(2);
  OneStage colour(kStageTansyYcc422ToC24, Block(p));
  ASSERT_TRUE(colour.ok());
  // Planes: luma A, luma B, Cb, Cr.
  EXPECT_EQ(colour.RunPage({10, 20, 30, 40, 128, 128, 128, 128}, 8),
            (Bytes{10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40}));
  const Bytes hot = colour.RunPage({255, 255, 255, 255, 128, 128, 255, 255}, 8);
  EXPECT_EQ(hot[0], 255);  // red past 255 saturates
  p.blApplyGamma = 1;
  p.Red.fill(9);
  OneStage gamma(kStageTansyYcc422ToC24, Block(p));
  ASSERT_TRUE(gamma.ok());
  // Cr 0 drives red negative, and the index must be clamped before the lookup or it would read
  // ahead of the table.
  EXPECT_EQ(gamma.RunPage({0, 0, 0, 0, 128, 128, 0, 0}, 8)[0], 9);  // below 0 takes entry 0

  TansyGrayParams g{2, 0, {}};
  OneStage gray(kStageTansyYcc422ToTrueGray, Block(g));
  ASSERT_TRUE(gray.ok());
  // The four chroma bytes, all 9, are dropped, so 8 bytes in give 4 out.
  EXPECT_EQ(gray.RunPage({1, 2, 3, 4, 9, 9, 9, 9}, 8), (Bytes{1, 2, 3, 4}));
  g.blApplyGamma = 1;
  g.Gamma.fill(77);
  OneStage gray_gamma(kStageTansyYcc422ToTrueGray, Block(g));
  ASSERT_TRUE(gray_gamma.ok());
  EXPECT_EQ(gray_gamma.RunPage({1, 2, 3, 4, 9, 9, 9, 9}, 8), (Bytes{77, 77, 77, 77}));
}

TEST(TansyCisPack, SensorLinesBecomeChannelPlanes) {
  OneStage stage(kStageTansyCisPack, Block(TansyCisPackParams{600, 1, 0, 5160, 0}));
  ASSERT_TRUE(stage.ok());
  Bytes line(5160);
  // The value encodes its source, channel * 100 plus group modulo 7. Channel c of group g goes to
  // 1720 * c + g, so out[3442] comes from line[8], which is 200 + 2 = 202.
  for (std::uint32_t i = 0; i < line.size(); ++i) line[i] = static_cast<std::uint8_t>(i % 3 * 100 + (i / 3) % 7);
  const Bytes out = stage.RunPage(line, 5160);
  ASSERT_EQ(out.size(), 5160u);  // at 600 dpi a line is 5160 bytes
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[1720], 100);
  EXPECT_EQ(out[3440 + 2], 202);

  OneStage reversed(kStageTansyCisPack, Block(TansyCisPackParams{300, 2, 1, 2, 1}));
  ASSERT_TRUE(reversed.ok());
  Bytes small(2580 * 2);
  for (std::uint32_t i = 0; i < small.size(); ++i) small[i] = static_cast<std::uint8_t>(i);
  // Reversed groups: position 1 is the second-to-last group, channel 2's column 858.
  const std::uint32_t off = (3 * 858 + 2) * 2, off2 = (3 * 857 + 2) * 2;
  EXPECT_EQ(reversed.RunPage(small, 5160),
            (Bytes{small[off], small[off + 1], small[off2], small[off2 + 1]}));
}

TEST(TansyCisPack, WindowBeyondTheSensorIsRefused) {
  // The window starts at 2000 and is 600 wide, ending at 2600, past the 2580 samples of a 300 dpi
  // line.
  OneStage stage(kStageTansyCisPack, Block(TansyCisPackParams{300, 1, 2000, 600, 0}));
  EXPECT_FALSE(stage.ok());
  EXPECT_EQ(stage.list().Status(), 151u);
}

TEST(QxCisPack, SectionOrderIdentityYieldsSensorOrder) {
  const std::uint32_t P = 5;
  QxCisPackParams p{};
  p.dwPixelsPerSection = P;
  p.dwBytesPerPixel = 1;
  p.dwPixels = 4 * P;
  p.bSectionOrder = {0, 1, 2, 3};
  OneStage stage(kStageQx7200RgbCisPack, Block(p));
  ASSERT_TRUE(stage.ok());
  Bytes line(4 * P);
  for (std::uint32_t s = 0; s < 4; ++s)
    for (std::uint32_t px = 0; px < P; ++px) line[s + 4 * px] = static_cast<std::uint8_t>(s * P + px);
  Bytes expected(4 * P);
  for (std::uint32_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(stage.RunPage(line, 4 * P), expected);

  // Cuts shorten the table; positions past its end are white.
  p.bCutSection = {1, 0, 0, 0, 0, 0, 0, 1};
  p.bSectionOrder = {3, 2, 1, 0};
  p.dwLeft = 15;
  OneStage cut(kStageQx7200RgbCisPack, Block(p));
  ASSERT_TRUE(cut.ok());
  const Bytes out = cut.RunPage(line, 4 * P);
  // Table: section 3 (4 px), 2 (5), 1 (5), 0 (4 px from pixel 1) = 18 entries;
  // from position 15 on: section 0's pixels 2, 3, 4.
  ASSERT_EQ(out.size(), 4u * P);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 3);
  EXPECT_EQ(out[2], 4);
  for (std::uint32_t i = 3; i < out.size(); ++i) EXPECT_EQ(out[i], 0xFF) << i;
}

TEST(QxCisPack, CutsWiderThanASectionAreRefused) {
  QxCisPackParams p{};
  p.dwPixelsPerSection = 4;
  p.dwBytesPerPixel = 1;
  // The first two entries cut section 0 at its two ends, 3 + 2 = 5 pixels out of 4.
  p.bCutSection = {3, 2, 0, 0, 0, 0, 0, 0};
  OneStage stage(kStageQx7200RgbCisPack, Block(p));
  EXPECT_FALSE(stage.ok());
  EXPECT_EQ(stage.list().Status(), 151u);
}

}  // namespace
}  // namespace oemdriver::imageproc
