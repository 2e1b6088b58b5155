// Geometry stages: scaling, cutting, channel realignment, mirroring, padding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "oemdriver/imageproc/simd_flags.h"
#include "oemdriver/imageproc/stage_table.h"
#include "oemdriver/imageproc/stages/bilinear_weights.h"
#include "oemdriver/imageproc/tests/stage_test_support.h"

namespace oemdriver::imageproc {
namespace {

using testing::Block;
using testing::Bytes;
using testing::OneStage;

// The tests build a parameter block, run it through a single stage and compare the bytes with
// hand-worked values, with the unsplit page or with a model. For bilinear scaling that model is
// ReferenceTaps, which picks source samples and weights, and ReferenceBilinear, which applies them
// in the integer or float arithmetic. Many tests feed the same page in packets of several sizes,
// because a stage carries position and history between packets and the split must not show in the
// output. Several run page after page on one stage, so they also rely on each page starting
// afresh.
ScaleParams Scale(std::uint32_t sw, std::uint32_t sl, std::uint32_t dw, std::uint32_t dl, bool colour) {
  ScaleParams p;
  p.dwSrcWidth = sw;
  p.dwSrcLength = sl;
  p.dwDestWidth = dw;
  p.dwDestLength = dl;
  p.blColor = colour ? 1 : 0;
  return p;
}

// Bilinear sampling in double precision, as the stage defines it: a position
// that starts at 0 and advances by the step, the first output on sample 0,
// positions past the last sample on the last sample, each interpolated row
// truncated, then the result.
struct Taps {
  // Two source indices and their weights, which add up to 1. b may lie one past the last sample,
  // but only when wb is 0, so readers must test wb before using b.
  std::int64_t a, b;
  double wa, wb;
};
// Gives one pair of taps per output sample. For 4 outputs from 2 samples at step 0.5 the positions
// are 0, 0.5, 1 and 1.5; the last is beyond sample 1 and becomes sample 1 with full weight.
std::vector<Taps> ReferenceTaps(std::uint32_t count, std::uint32_t t, double step) {
  std::vector<Taps> taps;
  double c = 0;
  bool passed = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The comparison is strict: a position exactly on the last sample still takes the ordinary
    // branch, with wb 0. Once passed is set it stays set, and later outputs repeat the last
    // sample.
    if (!passed && c > t - 1.0) {
      passed = true;
      c = t - 1.0;
    }
    const double o = std::floor(c);
    taps.push_back(passed ? Taps{t - 1, t - 1, 1, 0}
                          : Taps{static_cast<std::int64_t>(o), static_cast<std::int64_t>(o) + 1, 1 - (c - o), 1 - (o + 1 - c)});
    // The position is summed step by step instead of computed as i * step, since the two can round
    // differently and the comparison is bit exact.
    if (!passed) c += step;
  }
  return taps;
}

// The arithmetic the stage defines on top of those taps. Integer path: the
// second weight x 2^23 truncated, the first its complement; rows and lines
// (a x w1 + b x w2) >> 23. Float path: 32-bit weights, rows unrounded, the
// line truncated after clipping at 255.
Bytes ReferenceBilinear(const Bytes& src, const ScaleParams& p, bool float_path) {
  const std::uint32_t C = p.BytesPerPixel();
  // Across the line the step is the plain ratio, so 2 pixels to 4 gives 0.5 and the last outputs
  // can run past the last pixel.
  const double hstep = static_cast<double>(p.dwSrcWidth) / p.dwDestWidth;
  // Down the page the step joins first line to first and last to last: 4 lines to 3 gives 3 / 2 =
  // 1.5, hence positions 0, 1.5 and 3. A single output line would divide by zero, so it takes step
  // 0.
  const double vstep = p.dwDestLength > 1 ? static_cast<double>(p.dwSrcLength - 1) / (p.dwDestLength - 1) : 0;
  const auto htaps = ReferenceTaps(p.dwDestWidth, p.dwSrcWidth, hstep);
  const auto vtaps = ReferenceTaps(p.dwDestLength, p.dwSrcLength, vstep);
  struct Weights {
    std::uint32_t i1, i2;
    float f1, f2;
  };
  // Turns one pair of taps into both number formats. A wb of 0.5 gives i2 = 4194304 and i1 =
  // 8388608 - 4194304, the same; as the integer weights add up to exactly 2^23, a flat area loses
  // nothing to truncation.
  auto weights = [](const Taps& t) {
    const auto i2 = static_cast<std::uint32_t>(std::clamp(t.wb, 0.0, 1.0) * 8388608.0);
    const auto f2 = static_cast<float>(t.wb);
    return Weights{t.wb == 0 ? (t.wa != 0 ? 1u << 23 : 0u) : (1u << 23) - i2, i2,
                   t.wa != 0 ? 1.0f - f2 : 0.0f, f2};
  };
  // Value of output byte k on one source line, scaled across only. k splits into pixel i and
  // channel j, so a colour byte is blended with the same channel of the neighbouring pixel.
  auto row = [&](std::int64_t line, std::uint32_t k) {
    const std::uint32_t i = k / C, j = k % C;
    const Taps t = i == 0 ? Taps{0, 0, 1, 0} : htaps[i];
    const Weights w = weights(t);
    const std::uint8_t* s = &src[static_cast<std::size_t>(line) * p.dwSrcWidth * C];
    const std::uint32_t a = s[t.a * C + j];
    // With weight 0 the index b can point past the line, so a stands in for it and adds nothing.
    const std::uint32_t b = t.wb != 0 ? s[t.b * C + j] : a;
    // The sum is made in 32-bit floats; widening it to double loses nothing and lets both paths
    // share one return type.
    if (float_path) return static_cast<double>(a * w.f1 + b * w.f2);
    // The largest sum is 255 * 2^23, which still fits 32 unsigned bits. Samples 10 and 50 at half
    // weight each give 30.
    return static_cast<double>((a * w.i1 + b * w.i2) >> 23);
  };
  Bytes out;
  for (std::uint32_t y = 0; y < p.dwDestLength; ++y) {
    const Taps v = y == 0 ? Taps{0, 0, 1, 0} : vtaps[y];
    const Weights w = weights(v);
    for (std::uint32_t k = 0; k < p.dwDestWidth * C; ++k) {
      const double r1 = row(v.a, k);
      // The second line is fetched only when it has weight, because v.b may be one line past the
      // end of the page.
      const double r2 = v.wb != 0 ? row(v.b, k) : 0;
      if (float_path) {
        // The sum is kept in a float and built in two additions, so its rounding happens in 32
        // bits at each step.
        float acc = 0;
        acc += w.f1 * static_cast<float>(r1);
        if (v.wb != 0) acc += w.f2 * static_cast<float>(r2);
        out.push_back(acc > 255.0f ? 255 : static_cast<std::uint8_t>(acc));
      } else {
        // Integer rows come back as whole numbers, so these casts are exact. The result is thus
        // truncated twice, once across and once down.
        const auto a = static_cast<std::uint32_t>(r1), b = static_cast<std::uint32_t>(r2);
        out.push_back(static_cast<std::uint8_t>((a * w.i1 + b * w.i2) >> 23));
      }
    }
  }
  return out;
}

TEST(BilinearScale, BitExactAgainstTheDoubleReference) {
  struct Case {
    ScaleParams p;
  };
  const ScaleParams cases[] = {
      Scale(2592, 60, 1728, 40, true),  // 300 to 200 dpi, the model's case
      Scale(200, 30, 130, 21, false),
      Scale(50, 20, 80, 33, false),     // enlarging
      Scale(64, 16, 16, 4, true),       // quarter
  };
  for (const ScaleParams& p : cases) {
    // The flags choose the arithmetic: with SSE2 the stage is compared with the integer model,
    // with SSE alone with the float model.
    for (const std::uint32_t simd : {kSimdSse | kSimdSse2, kSimdSse}) {
      const Bytes page = testing::TestImage(p.dwSrcWidth * p.BytesPerPixel(), p.dwSrcLength, p.dwDestWidth);
      OneStage stage(kStageBilinearScale, Block(p), simd);
      ASSERT_TRUE(stage.ok());
      const Bytes out = stage.RunPage(page, p.dwSrcWidth * p.BytesPerPixel());
      const Bytes ref = ReferenceBilinear(page, p, simd == kSimdSse);
      ASSERT_EQ(out.size(), ref.size());
      EXPECT_EQ(out, ref) << p.dwSrcWidth << "->" << p.dwDestWidth << " simd " << simd;
    }
  }
}

TEST(BilinearScale, ProcessorVariantsGiveTheSameBytes) {
  // The flags are handed to the stage directly, so the SSE4.1 variant can be asked for only where
  // the processor has it.
  if ((ReadSimdFlags() & kSimdSse41) == 0) GTEST_SKIP() << "no SSE4.1 on this processor";
  const ScaleParams p = Scale(300, 50, 211, 37, true);
  const Bytes page = testing::TestImage(900, 50);
  OneStage plain(kStageBilinearScale, Block(p), kSimdSse | kSimdSse2);
  OneStage fast(kStageBilinearScale, Block(p), kSimdSse | kSimdSse2 | kSimdSse41);
  ASSERT_TRUE(plain.ok() && fast.ok());
  // Packets of 7 lines split the 50 lines into seven full packets and a last one of a single line,
  // so both variants also have to carry their position alike.
  EXPECT_EQ(fast.RunPage(page, 900, 7), plain.RunPage(page, 900, 7));
}

TEST(BilinearScale, FlatAreasKeepTheirValue) {
  const ScaleParams p = Scale(2592, 40, 1700, 27, true);
  OneStage stage(kStageBilinearScale, Block(p));
  ASSERT_TRUE(stage.ok());
  // White is the strictest flat value: if the weights fell short of 2^23 by even one, truncation
  // would turn 255 into 254.
  const Bytes out = stage.RunPage(Bytes(2592 * 3 * 40, 255), 2592 * 3, 8);
  ASSERT_EQ(out.size(), 1700u * 3 * 27);
  for (std::uint8_t v : out) ASSERT_EQ(v, 255);
}

TEST(BilinearScale, ColourPastTheLastPixelTakesItsOwnChannels) {
  OneStage stage(kStageBilinearScale, Block(Scale(2, 1, 4, 1, true)));
  ASSERT_TRUE(stage.ok());
  // The positions are 0, 0.5, 1 and 1.5. The second output is the mean of both pixels, 30, 40, 50;
  // the fourth is past the end and repeats 50, 60, 70 channel by channel.
  EXPECT_EQ(stage.RunPage({10, 20, 30, 50, 60, 70}, 6),
            (Bytes{10, 20, 30, 30, 40, 50, 50, 60, 70, 50, 60, 70}));
}

TEST(BilinearScale, HalvingTablesHaveThreeTapsWithAZeroThird) {
  BilinearWeightTable table;
  const double carry = BuildBilinearWeights(table, 2, 4, 2.0, 0.0, false, 1);
  // Two outputs of three taps make six weights, so index 3 is the first tap of the second output,
  // which sits exactly on sample 2.
  EXPECT_EQ(table.taps, 3u);
  ASSERT_EQ(table.weight.size(), 6u);
  EXPECT_EQ(table.weight[2], 0.0);
  EXPECT_EQ(table.weight[5], 0.0);
  EXPECT_EQ(table.source[3], 2);
  EXPECT_EQ(table.weight[3], 1.0);
  EXPECT_EQ(carry, 0.0);  // positions 0, 2 and next 4: t - c = 0
  const double carried = BuildBilinearWeights(table, 2, 5, 2.0, 0.0, false, 1);
  // The next position is again 4, but with five samples t - c is 5 - 4 = 1.
  EXPECT_EQ(carried, 1.0);
}

// Packets shorter than the history reach back into earlier packets; on a
// vertical ramp every output line must stay ordered and in range, whatever
// the split.
TEST(BilinearScale, ShortPacketsReadTheRightHistoryLines) {
  const ScaleParams p = Scale(4, 90, 4, 25, false);
  Bytes page(4 * 90);
  // The ramp ends at 2 * 89 + 10 = 188, so it never wraps in a byte and a falling output value can
  // only come from the stage.
  for (std::uint32_t y = 0; y < 90; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) page[y * 4 + x] = static_cast<std::uint8_t>(2 * y + 10);
  OneStage stage(kStageBilinearScale, Block(p));
  ASSERT_TRUE(stage.ok());
  // The vertical step is 89 / 24, about 3.7 lines, so with packets of one line many packets give
  // no output at all. One stage runs all splits, so nothing may be left over from the page before.
  for (const std::uint32_t packet : {0u, 1u, 2u, 3u, 7u, 80u}) {
    const Bytes out = stage.RunPage(page, 4, packet);
    ASSERT_EQ(out.size(), 4u * 25) << packet;
    // All four columns carry the same ramp, so checking the first is enough.
    for (std::uint32_t y = 1; y < 25; ++y) EXPECT_GE(out[y * 4], out[(y - 1) * 4]) << packet << " line " << y;
    EXPECT_EQ(out[0], 10);
  }
}

// Vertical position carried from packet to packet, reaching back into the
// history: 4 lines to 3 at positions 0, 1.5 and 3.
TEST(BilinearScale, VerticalPositionCarriesAcrossPackets) {
  const Bytes page = {0, 100, 200, 40};
  for (const std::uint32_t packet : {0u, 1u, 2u, 3u}) {
    OneStage stage(kStageBilinearScale, Block(Scale(1, 4, 1, 3, false)));
    ASSERT_TRUE(stage.ok());
    // Position 1.5 is the mean of 100 and 200. In packets of one or two lines those two lines
    // arrive in different packets, so the earlier one has to come from the history.
    EXPECT_EQ(stage.RunPage(page, 1, packet), (Bytes{0, 150, 40})) << packet;
  }
}

TEST(BilinearScale, ByRateCountsAreCumulative) {
  // In rate mode the lengths stay 0 and the rate alone sets the line count.
  ScaleParams p = Scale(8, 0, 8, 0, false);
  p.blYByRate = 1;
  p.YRateNumerator = 2;
  p.YRateDenominator = 3;
  OneStage stage(kStageBilinearScale, Block(p));
  ASSERT_TRUE(stage.ok());
  const Bytes page = testing::TestImage(8, 30);
  EXPECT_EQ(stage.RunPage(page, 8).size(), 8u * 20);
  EXPECT_EQ(stage.RunPage(page, 8, 1).size(), 8u * 20);
  // 30 lines at 2/3 give 20. Rounding down in each packet would lose lines: packets of 7 would
  // give 4 + 4 + 4 + 4 + 1 = 17, and packets of one line nothing.
  EXPECT_EQ(stage.RunPage(page, 8, 7).size(), 8u * 20);
}

TEST(BilinearScale, DegenerateSizesAreRefusedOrSafe) {
  EXPECT_FALSE(OneStage(kStageBilinearScale, Block(Scale(8, 10, 0, 5, false))).ok());
  EXPECT_FALSE(OneStage(kStageBilinearScale, Block(Scale(8, 0, 8, 5, false))).ok());
  // One output line is valid although the vertical step has dwDestLength - 1 as its divisor; the
  // result is one line of two pixels.
  OneStage single(kStageBilinearScale, Block(Scale(4, 10, 2, 1, false)));
  ASSERT_TRUE(single.ok());
  EXPECT_EQ(single.RunPage(testing::TestImage(4, 10), 4, 3).size(), 2u);
}

TEST(NearestScale, EnlargingRepeatsLines) {
  // The lengths act as a ratio, not as a page size: 100 to 300 means three lines for each one, so
  // a page of 10 lines gives 30.
  OneStage stage(kStageNearestScale, Block(Scale(4, 100, 4, 300, false)));
  ASSERT_TRUE(stage.ok());
  const Bytes page = testing::TestImage(4, 10);
  const Bytes out = stage.RunPage(page, 4);
  ASSERT_EQ(out.size(), 4u * 30);
  for (std::uint32_t y = 0; y < 30; ++y) {
    EXPECT_EQ(Bytes(out.begin() + y * 4, out.begin() + y * 4 + 4), Bytes(page.begin() + (y / 3) * 4, page.begin() + (y / 3) * 4 + 4));
  }
}

TEST(NearestScale, ColumnsAndOneToOne) {
  OneStage stage(kStageNearestScale, Block(Scale(4, 1, 2, 1, true)));
  ASSERT_TRUE(stage.ok());
  // Four pixels to two is a step of 2, so pixels 0 and 2 are taken whole, with their three
  // channels together.
  EXPECT_EQ(stage.RunPage({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 12), (Bytes{1, 2, 3, 7, 8, 9}));
  OneStage same(kStageNearestScale, Block(Scale(6, 20, 6, 20, true)));
  ASSERT_TRUE(same.ok());
  const Bytes page = testing::TestImage(18, 20);
  EXPECT_EQ(same.RunPage(page, 18), page);
  EXPECT_EQ(same.RunPage(page, 18, 1), page);
}

TEST(NearestScale, SplitsGiveTheSamePage) {
  ScaleParams rate = Scale(50, 0, 30, 0, true);
  rate.blYByRate = 1;
  rate.YRateNumerator = 2;
  rate.YRateDenominator = 3;
  // The cases cover reducing, enlarging, a steep reduction from 90 lines to 13, and rate mode.
  for (const ScaleParams& p : {Scale(50, 90, 30, 60, true), Scale(50, 90, 70, 200, false), Scale(50, 90, 20, 13, false), rate}) {
    const std::uint32_t line = p.dwSrcWidth * p.BytesPerPixel();
    const Bytes page = testing::TestImage(line, 90);
    OneStage stage(kStageNearestScale, Block(p));
    ASSERT_TRUE(stage.ok());
    // The result without a packet size is the yardstick for the splits that follow on the same
    // stage.
    const Bytes whole = stage.RunPage(page, line);
    EXPECT_EQ(stage.RunPage(page, line, 1), whole) << p.dwDestWidth;
    EXPECT_EQ(stage.RunPage(page, line, 7), whole) << p.dwDestWidth;
    EXPECT_EQ(stage.RunPage(page, line, 80), whole) << p.dwDestWidth;
  }
}

TEST(NearestScale, ByRateTakesRowsByTheRateOfThePage) {
  // Rate 2/3: output line n takes source line n x 3 / 2 of the page, however
  // the page is split into packets.
  ScaleParams p = Scale(2, 0, 2, 0, false);
  p.blYByRate = 1;
  p.YRateNumerator = 2;
  p.YRateDenominator = 3;
  OneStage stage(kStageNearestScale, Block(p));
  ASSERT_TRUE(stage.ok());
  Bytes page;
  // Each line holds its own number and that number plus 100, so an output line shows which source
  // line it came from.
  for (std::uint8_t y = 0; y < 9; ++y) page.insert(page.end(), {y, static_cast<std::uint8_t>(100 + y)});
  Bytes expected;
  for (const std::uint32_t line : {0u, 1u, 3u, 4u, 6u, 7u}) {
    expected.insert(expected.end(), page.begin() + line * 2, page.begin() + line * 2 + 2);
  }
  for (const std::uint32_t packet : {0u, 1u, 2u, 4u}) EXPECT_EQ(stage.RunPage(page, 2, packet), expected) << packet;
}

TEST(ScaleStages, BlocksNoPageFitsAreRefusedAtInit) {
  ScaleParams huge_rate = Scale(8, 0, 8, 0, false);
  huge_rate.blYByRate = 1;
  huge_rate.YRateNumerator = 0xFFFFFFFF;
  huge_rate.YRateDenominator = 1;
  // A colour line of 60000 pixels has 180000 bytes, and one output line would span 1048560 of
  // them.
  ScaleParams deep_reduction = Scale(60000, 0xFFFF0, 60000, 1, true);
  const ScaleParams cases[] = {
      Scale(2, 1, 0xFFFFFFFF, 65000, true),     // a packet would become gigabytes
      Scale(8, 1, 8, 0x7FFFFFFF, false),        // lines without end
      Scale(0x20000, 10, 0x20000, 10, false),   // wider than any sensor
      Scale(10, 10, 161, 10, false),            // more than 16 times wider
      huge_rate,
      deep_reduction,                           // a history of gigabytes
  };
  for (const std::uint32_t id : {kStageBilinearScale, kStageNearestScale, kStageHighQualityScaleUp}) {
    for (const ScaleParams& p : cases) {
      // Stage 21 has no rate mode and keeps no history.
      if (id == kStageHighQualityScaleUp && (p.blYByRate || p.dwDestLength == 1)) continue;
      OneStage stage(id, Block(p));
      EXPECT_FALSE(stage.ok()) << id << ": " << p.dwSrcWidth << "->" << p.dwDestWidth;
      EXPECT_EQ(stage.list().Status(), 151u) << id;
      EXPECT_EQ(stage.list().Error(), 2005u) << id;
    }
    // The largest sensible enlargement still works.
    EXPECT_TRUE(OneStage(id, Block(Scale(100, 10, 1600, 160, true))).ok()) << id;
  }
}

TEST(ScaleStages, EmptyPacketWithoutABufferGivesNothing) {
  for (const std::uint32_t id : {kStageBilinearScale, kStageNearestScale, kStageHighQualityScaleUp}) {
    OneStage stage(id, Block(Scale(4, 10, 2, 5, false)));
    ASSERT_TRUE(stage.ok());
    ASSERT_TRUE(stage.list().BeginPage());
    const std::uint8_t* out = nullptr;
    // The size starts at 7 so that the 0 checked below must have been written by Process.
    std::uint32_t size = 7;
    EXPECT_TRUE(stage.list().Process(nullptr, 0, &out, &size)) << id;
    EXPECT_EQ(size, 0u) << id;
  }
}

TEST(HqScaleUp, PerPacketNearestChoice) {
  OneStage stage(kStageHighQualityScaleUp, Block(Scale(2, 1, 4, 2, false)));
  ASSERT_TRUE(stage.ok());
  // The ratio is 2 both ways, so each pixel is doubled within its line and each line comes out
  // twice; the page has two lines although the block names one.
  EXPECT_EQ(stage.RunPage({1, 2, 3, 4}, 2), (Bytes{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
}

CutImageParams Cut(std::uint32_t pixel, std::uint32_t left, std::uint32_t right, std::uint32_t top,
                   std::uint32_t tail, bool colour = false, bool delayed = false) {
  CutImageParams p;
  p.blColor = colour ? 1 : 0;
  p.blDelayCutTop = delayed ? 1 : 0;
  p.Pixel = pixel;
  p.dwCutLeft = left;
  p.dwCutRight = right;
  p.dwCutTop = top;
  p.dwCutTail = tail;
  return p;
}

Bytes Lines(std::uint32_t width, std::uint32_t count) {
  Bytes b;
  // The value is line * 16 + column, so for up to 16 lines and 16 columns each byte names its own
  // place.
  for (std::uint32_t y = 0; y < count; ++y)
    for (std::uint32_t x = 0; x < width; ++x) b.push_back(static_cast<std::uint8_t>(y * 16 + x));
  return b;
}

TEST(CutImage, TopCutOverPackets) {
  OneStage stage(kStageCutImage, Block(Cut(2, 0, 0, 5, 100)));
  ASSERT_TRUE(stage.ok());
  ASSERT_TRUE(stage.list().BeginPage());
  const Bytes page = Lines(2, 8);
  EXPECT_TRUE(stage.RunPacket(Bytes(page.begin(), page.begin() + 8)).empty());
  EXPECT_EQ(stage.RunPacket(Bytes(page.begin() + 8, page.end())), Bytes(page.begin() + 10, page.end()));
}

TEST(CutImage, CutsAndSplits) {
  const Bytes page = testing::TestImage(30, 40);
  struct Case {
    CutImageParams p;
    std::uint32_t first, last;  // kept lines
    std::uint32_t left, keep;   // bytes
  };
  const Case cases[] = {
      {Cut(30, 0, 0, 0, 40), 0, 40, 0, 30},          // tail at the page length: identity
      {Cut(30, 0, 0, 0, 1000), 0, 40, 0, 30},        // tail beyond it: identity
      {Cut(30, 3, 5, 4, 31), 4, 31, 3, 22},
      {Cut(10, 2, 1, 9, 12, true), 9, 12, 6, 21},    // colour: pixels of 3 bytes
      {Cut(30, 0, 0, 20, 10), 0, 0, 0, 30},          // top beyond tail: nothing
  };
  for (const Case& c : cases) {
    OneStage stage(kStageCutImage, Block(c.p));
    ASSERT_TRUE(stage.ok());
    Bytes expected;
    // With first equal to last the loop adds nothing, which is the expected result when top lies
    // beyond tail.
    for (std::uint32_t y = c.first; y < c.last; ++y) {
      const auto* line = &page[y * 30 + c.left];
      expected.insert(expected.end(), line, line + c.keep);
    }
    EXPECT_EQ(stage.RunPage(page, 30), expected);
    EXPECT_EQ(stage.RunPage(page, 30, 1), expected);
    EXPECT_EQ(stage.RunPage(page, 30, 7), expected);
  }
}

TEST(CutImage, DelayedTopOutputsThroughTheRing) {
  OneStage stage(kStageCutImage, Block(Cut(2, 0, 1, 3, 5, false, true)));
  ASSERT_TRUE(stage.ok());
  const Bytes page = Lines(2, 8);
  // Lines i = 3 and 4 each release the line pushed three lines earlier: the
  // tail is exclusive, so tail − top lines leave.
  const Bytes expected = {0, 16};
  EXPECT_EQ(stage.RunPage(page, 2), expected);
  EXPECT_EQ(stage.RunPage(page, 2, 1), expected);
  EXPECT_EQ(stage.RunPage(page, 2, 3), expected);
}

TEST(CutImage, DelayedTopHoldsLinesBackByTopLessSkipWhateverTheSplit) {
  // Top 5, tail 11: lines i = 5..10 of the page (skipped ones counted) each
  // release the line that entered (top − skip) lines earlier, so the output
  // starts at the first line after the skip and holds tail − top lines.
  struct Case {
    std::uint32_t skip;
    std::uint32_t first;  // first page line out; six lines leave
  };
  const Case cases[] = {{0, 0}, {2, 2}, {5, 5}, {9, 5} /* never past the top */};
  const Bytes page = Lines(2, 14);
  for (const Case& c : cases) {
    CutImageParams p = Cut(2, 0, 0, 5, 11, false, true);
    p.SkipLines = c.skip;
    OneStage stage(kStageCutImage, Block(p));
    ASSERT_TRUE(stage.ok());
    const Bytes expected(page.begin() + c.first * 2, page.begin() + (c.first + 6) * 2);
    for (const std::uint32_t packet : {0u, 1u, 2u, 4u, 5u}) {
      EXPECT_EQ(stage.RunPage(page, 2, packet), expected) << "skip " << c.skip << ", packets of " << packet;
    }
  }
}

TEST(CutImage, CutsWiderThanTheLineAreRefused) {
  // 6 + 4 equals the full width of 10, so no pixel would remain; the refusal starts there, not
  // only beyond it.
  OneStage stage(kStageCutImage, Block(Cut(10, 6, 4, 0, 10)));
  EXPECT_FALSE(stage.ok());
  EXPECT_EQ(stage.list().Status(), 151u);
  EXPECT_EQ(stage.list().Error(), 2005u);
}

TEST(LineDifference, RealignsChannels) {
  OneStage stage(kStageLineDifference, Block(LineDifferenceParams{1, {0, 2, 4}}));
  ASSERT_TRUE(stage.ok());
  // Line n carries (n, 10 + n, 20 + n) for R, G, B.
  Bytes page;
  for (std::uint8_t n = 1; n <= 7; ++n) page.insert(page.end(), {n, static_cast<std::uint8_t>(10 + n), static_cast<std::uint8_t>(20 + n)});
  const Bytes expected = {1, 13, 25, 2, 14, 26, 3, 15, 27};  // first output at the fifth line
  EXPECT_EQ(stage.RunPage(page, 3), expected);
  EXPECT_EQ(stage.RunPage(page, 3, 1), expected);
  EXPECT_EQ(stage.RunPage(page, 3, 4), expected);
  OneStage none(kStageLineDifference, Block(LineDifferenceParams{1, {0, 0, 0}}));
  ASSERT_TRUE(none.ok());
  // With all offsets 0 nothing is held back, so every line comes out unchanged.
  EXPECT_EQ(none.RunPage(page, 3), page);
}

TEST(HorizontalMirror, ReversesPixelsAndTwiceIsIdentity) {
  OneStage colour(kStageHorizontalMirror, Block(MirrorParams{2, 3}));
  ASSERT_TRUE(colour.ok());
  EXPECT_EQ(colour.RunPage({1, 2, 3, 4, 5, 6}, 6), (Bytes{4, 5, 6, 1, 2, 3}));
  // An odd width has a middle pixel that must stay in place, here index 10.
  OneStage gray(kStageHorizontalMirror, Block(MirrorParams{21, 1}));
  ASSERT_TRUE(gray.ok());
  Bytes line(21), reversed(21);
  for (std::uint8_t i = 0; i < 21; ++i) {
    line[i] = i;
    reversed[20 - i] = i;
  }
  EXPECT_EQ(gray.RunPage(line, 21), reversed);
  for (const std::uint32_t bpp : {1u, 2u, 3u}) {
    // The entries below hold plain pointers into this block, so it is a named variable that
    // outlives the list's use of it.
    const Bytes block = Block(MirrorParams{37, bpp});
    // Both mirrors sit in one list, so the output of the first is the input of the second and a
    // single Process call must return the page.
    const ImageProcessEntry entries[2] = {{kStageHorizontalMirror, block.data()}, {kStageHorizontalMirror, block.data()}};
    ImageProcessStageList list;
    ASSERT_TRUE(list.Setup(2, entries));
    ASSERT_TRUE(list.BeginPage());
    const Bytes page = testing::TestImage(37 * bpp, 5);
    const std::uint8_t* out = nullptr;
    std::uint32_t size = 0;
    ASSERT_TRUE(list.Process(page.data(), static_cast<std::uint32_t>(page.size()), &out, &size));
    EXPECT_EQ(Bytes(out, out + size), page);
  }
}

TEST(Padding, PadsBothEnds) {
  OneStage stage(kStageLeftRightPadding, Block(PaddingParams{100, 8, 4, 0xEE}));
  ASSERT_TRUE(stage.ok());
  const Bytes out = stage.RunPage(testing::TestImage(100, 2), 100);
  // Each output line has 8 + 100 + 4 = 112 bytes, and two lines make 224.
  ASSERT_EQ(out.size(), 224u);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(out[7], 0xEE);
  EXPECT_EQ(out[108], 0xEE);
  EXPECT_EQ(out[111], 0xEE);
  // Bytes 108 to 111 close the first line; byte 112 is already the left padding of the second.
  EXPECT_EQ(out[112], 0xEE);
}

}  // namespace
}  // namespace oemdriver::imageproc
