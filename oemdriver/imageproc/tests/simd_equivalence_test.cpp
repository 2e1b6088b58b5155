// The processor variants of the stages against their plain path: every
// variant this processor has gives the same bytes as the list built with no
// processor features, over narrow and odd widths, edge and random samples,
// and pages split into odd packets.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "oemdriver/imageproc/simd_flags.h"
#include "oemdriver/imageproc/stage_table.h"
#include "oemdriver/imageproc/tests/stage_test_support.h"

namespace oemdriver::imageproc {
namespace {

using testing::Block;
using testing::Bytes;
using testing::OneStage;

// Runs each stage with feature flags 0 and again with each flag set from VariantsHere, and demands
// the same output bytes. Cases pairs a stage id with a function that makes its parameter block for
// a width, and Pages makes the images. Both tests take the expected bytes from the plain stage, so
// an error shared by all paths does not show up here; the tests with fixed vectors have to find
// it.
constexpr std::uint32_t kLines = 11;

// The block comes from a function because the width is part of the parameter record, so one case
// serves every width the tests try.
struct VariantCase {
  const char* name;
  std::uint32_t id;
  std::function<Bytes(std::uint32_t width)> block;
  std::uint32_t bytes_per_pixel;  // of the input
};

// The source length is kLines, so the record agrees with the pages the tests send. Fields not set
// here keep the defaults of ScaleParams.
ScaleParams Scale(std::uint32_t w, std::uint32_t dw, std::uint32_t dl, bool colour) {
  ScaleParams p;
  p.dwSrcWidth = w;
  p.dwSrcLength = kLines;
  p.dwDestWidth = dw;
  p.dwDestLength = dl;
  p.blColor = colour ? 1 : 0;
  return p;
}

// The multiplier 2 * seed + 1 is odd, so the 256 entries all differ modulo 256 and a wrong index
// gives a wrong byte. Seed 0 gives the identity; seed 1 maps 1 to 3 + 77 = 80.
GammaTable Scrambled(std::uint32_t seed) {
  GammaTable t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i * (2 * seed + 1) + seed * 77);
  return t;
}

std::vector<VariantCase> Cases() {
  const auto gray = [](std::uint8_t filter, double r, double g, double b) {
    return [=](std::uint32_t w) { return Block(ColorToGrayParams{w, r, g, b, filter}); };
  };
  const auto scale = [](std::uint32_t num, std::uint32_t den, std::uint32_t lines, bool colour) {
    // Integer division rounds the target width down, and the lower bound keeps it from being zero:
    // at 2/3, width 1 gives 2 / 3 = 0 and is raised to 1, while width 4 gives 8 / 3 = 2.
    return [=](std::uint32_t w) { return Block(Scale(w, std::max(1u, w * num / den), lines, colour)); };
  };
  const auto gamma = [](std::uint32_t channels) {
    return [=](std::uint32_t w) {
      SoftwareGammaParams p{channels, w, {}};
      // Each table has its own seed, so a sample looked up through another channel's table comes
      // out different.
      for (std::uint32_t t = 0; t < 4; ++t) p.Tables[t] = Scrambled(t);
      return Block(p);
    };
  };
  // The third argument of scale is the output length against 11 source lines: 7 shortens the page,
  // 11 keeps its length and 23 enlarges it. Gray weights of 1.0 each add up to 765 for a white
  // pixel, more than a byte holds.
  return {
      {"gray8 luma", kStageColor24ToGray8, gray(0, 0.212671, 0.71516, 0.072169), 3},
      {"gray8 rec601", kStageColor24ToGray8, gray(0, 0.299, 0.587, 0.114), 3},
      {"gray8 overflowing sum", kStageColor24ToGray8, gray(0, 1.0, 1.0, 1.0), 3},
      {"gray8 largest kernel weight", kStageColor24ToGray8, gray(0, 3.2767, 0.0001, 0), 3},
      {"gray8 beyond the kernels", kStageColor24ToGray8, gray(0, 3.2768, 0.5, 0.5), 3},
      {"gray16 luma", kStageColor24ToGray16, gray(0, 0.212671, 0.71516, 0.072169), 3},
      {"lineart 128", kStageGray8ToLineart, [](std::uint32_t w) { return Block(LineartParams{w, 128}); }, 1},
      {"lineart 0", kStageGray8ToLineart, [](std::uint32_t w) { return Block(LineartParams{w, 0}); }, 1},
      {"lineart 255", kStageGray8ToLineart, [](std::uint32_t w) { return Block(LineartParams{w, 255}); }, 1},
      {"halftone", kStageGray8ToHalftone, [](std::uint32_t w) { return Block(HalftoneParams{w, 0, 1, {}}); }, 1},
      {"error diffusion", kStageGray8ToErrorDiffusion, [](std::uint32_t w) { return Block(PixelParams{w}); }, 1},
      {"bilinear colour 2/3", kStageBilinearScale, scale(2, 3, 7, true), 3},
      {"bilinear colour 5/7 longer", kStageBilinearScale, scale(5, 7, 13, true), 3},
      {"bilinear colour 3/2", kStageBilinearScale, scale(3, 2, 16, true), 3},
      {"bilinear gray 1/2", kStageBilinearScale, scale(1, 2, 5, false), 1},
      {"bilinear gray 4/3", kStageBilinearScale, scale(4, 3, 9, false), 1},
      {"nearest colour 2/3", kStageNearestScale, scale(2, 3, 7, true), 3},
      {"nearest colour 7/4", kStageNearestScale, scale(7, 4, 19, true), 3},
      {"nearest gray 2/3", kStageNearestScale, scale(2, 3, 7, false), 1},
      // Reductions whose steps of output pixels draw from shorter windows of
      // the source, one too spread for a whole-register step, and enlargements.
      {"nearest colour 1/3", kStageNearestScale, scale(1, 3, 4, true), 3},
      {"nearest colour 1/5", kStageNearestScale, scale(1, 5, 3, true), 3},
      {"nearest colour 1/9", kStageNearestScale, scale(1, 9, 2, true), 3},
      {"nearest colour 3/1", kStageNearestScale, scale(3, 1, 23, true), 3},
      {"nearest colour 5/6", kStageNearestScale, scale(5, 6, 11, true), 3},
      {"nearest gray 1/3", kStageNearestScale, scale(1, 3, 5, false), 1},
      {"nearest gray 5/2", kStageNearestScale, scale(5, 2, 17, false), 1},
      {"mirror colour", kStageHorizontalMirror, [](std::uint32_t w) { return Block(MirrorParams{w, 3}); }, 3},
      {"mirror gray", kStageHorizontalMirror, [](std::uint32_t w) { return Block(MirrorParams{w, 1}); }, 1},
      {"gamma colour", kStageSoftwareGamma, gamma(3), 3},
      {"gamma gray", kStageSoftwareGamma, gamma(1), 1},
      {"gamma two channels", kStageSoftwareGamma, gamma(2), 2},
      {"gamma colour, one table", kStageSoftwareGamma,
       [](std::uint32_t w) {
         SoftwareGammaParams p{3, w, {}};
         for (auto& t : p.Tables) t = Scrambled(5);
         return Block(p);
       },
       3},
  };
}

// Pages of edge and random samples.
std::vector<std::pair<std::string, Bytes>> Pages(std::uint32_t line_bytes) {
  const std::size_t size = std::size_t{line_bytes} * kLines;
  std::vector<std::pair<std::string, Bytes>> pages;
  pages.emplace_back("black", Bytes(size, 0));
  pages.emplace_back("white", Bytes(size, 255));
  Bytes stripes(size), random(size), mid(size);
  // The seed depends on the line size alone and the arithmetic wraps at 32 bits, so a width gives
  // the same page on every run and a failure can be repeated.
  std::uint32_t state = line_bytes * 2654435761u + 7;
  for (std::size_t i = 0; i < size; ++i) {
    stripes[i] = (i / 3 + i / line_bytes) % 2 ? 255 : 0;
    state = state * 1664525u + 1013904223u;
    random[i] = static_cast<std::uint8_t>(state >> 24);
    // The top two bits of the state add 0 to 3, so the samples run from 126 to 129 and lie on both
    // sides of the lineart threshold 128.
    mid[i] = static_cast<std::uint8_t>(126 + (state >> 30));
  }
  pages.emplace_back("stripes", std::move(stripes));
  pages.emplace_back("random", std::move(random));
  pages.emplace_back("mid gray", std::move(mid));
  return pages;
}

std::vector<std::uint32_t> VariantsHere() {
  const std::uint32_t here = ReadSimdFlags();
  // This set goes in without a look at the processor's flags; SSE2 belongs to every x86-64
  // processor. The two fixed sets after it need all their flags present.
  std::vector<std::uint32_t> variants{kSimdSse | kSimdSse2};
  const std::uint32_t sse41 = kSimdSse | kSimdSse2 | kSimdSse3 | kSimdSsse3 | kSimdSse41;
  if ((here & sse41) == sse41) variants.push_back(sse41);
  if ((here & (sse41 | kSimdAvx2)) == (sse41 | kSimdAvx2)) variants.push_back(sse41 | kSimdAvx2);
  // The last set is everything the processor reports, not a fixed group, so its content differs
  // between machines.
  if ((here & kSimdAvx512Vbmi) != 0) variants.push_back(here);
  return variants;
}

TEST(ProcessorVariants, EveryVariantEqualsThePlainPath) {
  const std::vector<std::uint32_t> variants = VariantsHere();
  for (const VariantCase& c : Cases()) {
    // These widths pass both sides of 16 and 32, so lines of one-byte pixels fall short of, fill
    // and overrun registers of those sizes.
    for (std::uint32_t width = 1; width <= 33; ++width) {
      const Bytes block = c.block(width);
      const std::uint32_t line_bytes = width * c.bytes_per_pixel;
      OneStage plain(c.id, block, 0u);
      if (!plain.ok()) continue;  // a block no path accepts (a scale too small)
      for (const auto& [page_name, page] : Pages(line_bytes)) {
        for (const std::uint32_t packet_lines : {0u, 1u, 4u}) {
          // The expected bytes are made again for each packet size, because error diffusion gives
          // different bytes for different packet sizes. Packets of 4 lines end with a shorter one,
          // as 11 = 4 + 4 + 3.
          const Bytes expected = plain.RunPage(page, line_bytes, packet_lines);
          for (const std::uint32_t flags : variants) {
            OneStage fast(c.id, block, flags);
            ASSERT_TRUE(fast.ok()) << c.name;
            ASSERT_EQ(fast.RunPage(page, line_bytes, packet_lines), expected)
                << c.name << ", width " << width << ", " << page_name << ", packets of " << packet_lines
                << " lines, flags 0x" << std::hex << flags;
          }
        }
      }
    }
  }
}

// Full-width lines take the long steps of the variants and their tails.
TEST(ProcessorVariants, WideLinesEqualThePlainPath) {
  const std::vector<std::uint32_t> variants = VariantsHere();
  for (const VariantCase& c : Cases()) {
    // With one-byte pixels, 2592 and 2400 are multiples of 32 but leave 32 bytes over after steps
    // of 64, while 1001 = 31 * 32 + 9 and 515 = 16 * 32 + 3 leave odd tails.
    for (const std::uint32_t width : {2592u, 2400u, 1001u, 515u}) {
      const Bytes block = c.block(width);
      const std::uint32_t line_bytes = width * c.bytes_per_pixel;
      const Bytes page = testing::TestImage(line_bytes, kLines, width);
      OneStage plain(c.id, block, 0u);
      // A refused block is a failure here, not a reason to skip as in the narrow test.
      ASSERT_TRUE(plain.ok()) << c.name;
      const Bytes expected = plain.RunPage(page, line_bytes, 3);
      for (const std::uint32_t flags : variants) {
        OneStage fast(c.id, block, flags);
        ASSERT_TRUE(fast.ok()) << c.name;
        ASSERT_EQ(fast.RunPage(page, line_bytes, 3), expected) << c.name << ", width " << width << ", flags 0x"
                                                               << std::hex << flags;
      }
    }
  }
}

}  // namespace
}  // namespace oemdriver::imageproc
