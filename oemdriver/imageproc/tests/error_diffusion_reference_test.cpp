// Error diffusion against a plain, pixel-by-pixel statement of its rules:
// the stage's line pairs and packed output must give exactly these bits, for
// any width, page and packet split.
#include <gtest/gtest.h>

#include <cstdlib>

#include "oemdriver/imageproc/simd_flags.h"
#include "oemdriver/imageproc/stage_alloc.h"
#include "oemdriver/imageproc/stage_table.h"
#include "oemdriver/imageproc/tests/stage_test_support.h"

namespace oemdriver::imageproc {
namespace {

using testing::Block;
using testing::Bytes;
using testing::OneStage;

// The rules one pixel at a time. Two error rows share one buffer (the last
// error of row 0 is the first entry of row 1); a packet's last line compares
// itself with itself where it would look at the line below.
class ReferenceDiffusion {
 public:
  explicit ReferenceDiffusion(std::uint32_t pixel) : pixel_(pixel), errors_(2 * pixel + 4, -1) {}

  void Packet(const std::uint8_t* in, std::uint32_t lines) {
    const std::uint32_t p = pixel_;
    for (std::uint32_t k = 0; k < lines; ++k, ++line_) {
      std::int16_t* cur = errors_.data() + (line_ % 2 == 0 ? p : 0);
      const std::vector<std::int16_t> prev_copy(errors_.begin() + (line_ % 2 == 0 ? 0 : p),
                                                errors_.begin() + (line_ % 2 == 0 ? 0 : p) + p + 2);
      const std::uint8_t* line = in + std::size_t{k} * p;
      const std::uint8_t* below = k + 1 < lines ? line + p : line;
      int left = cur[0];
      for (std::uint32_t j = 0; j < p; ++j) {
        const bool last = j + 1 == p;
        const std::uint32_t jr = last ? j : j + 1;
        const int above = 3 * prev_copy[last ? j : j + 2] + 5 * prev_copy[last ? j : j + 1] + prev_copy[j];
        const int v = line[j], vr = line[jr], vb = below[j], vbr = below[jr];
        const int variation = std::abs(v - vb) + std::abs(v - vr) + std::abs(vbr - vb) + std::abs(vbr - vr);
        const int weighted = 7 * left + above;
        const int s = static_cast<std::int16_t>((255 - v) + (variation > 70 ? 0 : weighted / 16));
        const bool black = s >= 128;
        left = (s > 255 || s < 0) ? 0 : s - (black ? 255 : 0);
        cur[j + 1] = static_cast<std::int16_t>(left);
        bits_ = (bits_ << 1) | (black ? 1u : 0u);
        if (++count_ == 8) {
          out_.push_back(static_cast<std::uint8_t>(bits_));
          bits_ = count_ = 0;
        }
      }
    }
  }
  const Bytes& out() const { return out_; }

 private:
  std::uint32_t pixel_;
  std::vector<std::int16_t> errors_;
  std::uint32_t line_ = 0, bits_ = 0, count_ = 0;
  Bytes out_;
};

Bytes Page(std::uint32_t pixel, std::uint32_t lines, int kind, std::uint32_t seed) {
  Bytes page(std::size_t{pixel} * lines);
  std::uint32_t state = seed * 2654435761u + 3;
  for (std::size_t i = 0; i < page.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    switch (kind) {
      case 0: page[i] = static_cast<std::uint8_t>(state >> 24); break;             // noise
      case 1: page[i] = static_cast<std::uint8_t>(100 + (state >> 28)); break;     // flat gray, diffusing
      case 2: page[i] = static_cast<std::uint8_t>(i % pixel * 255 / pixel); break;  // ramp
      default: page[i] = (i / 5) % 2 ? 0 : 255; break;                             // hard edges
    }
  }
  return page;
}

// Every path against the plain rules for one page geometry.
void ExpectPlainRules(std::uint32_t pixel, std::uint32_t lines, std::initializer_list<std::uint32_t> packets) {
  // The plain path, 128-bit lanes alone and all that this processor has.
  const std::uint32_t here = ReadSimdFlags();
  const std::uint32_t narrow = here & ~kSimdAvx512Vbmi;
  for (int kind = 0; kind < 4; ++kind) {
    const Bytes page = Page(pixel, lines, kind, pixel);
    for (std::uint32_t packet : packets) {
      ReferenceDiffusion reference(pixel);
      for (std::uint32_t at = 0; at < lines; at += packet) {
        reference.Packet(page.data() + std::size_t{at} * pixel, std::min(packet, lines - at));
      }
      for (const std::uint32_t flags : {0u, narrow, here}) {
        OneStage stage(kStageGray8ToErrorDiffusion, Block(PixelParams{pixel}), flags);
        ASSERT_TRUE(stage.ok());
        EXPECT_EQ(stage.RunPage(page, pixel, packet), reference.out())
            << "width " << pixel << ", page kind " << kind << ", packets of " << packet << ", flags 0x" << std::hex
            << flags;
      }
    }
  }
}

TEST(ErrorDiffusion, EqualsThePlainRulesOnEveryPathAndSplit) {
  for (std::uint32_t pixel : {1u, 2u, 3u, 7u, 8u, 9u, 16u, 17u, 31u, 33u, 257u}) {
    ExpectPlainRules(pixel, 13, {1u, 2u, 3u, 4u, 13u});
  }
}

// Packets of many lines run in batches whose later lines start from guessed
// errors; batches of every size, starting on even and odd lines.
TEST(ErrorDiffusion, ManyLinesAtOnceEqualThePlainRules) {
  for (std::uint32_t pixel : {1u, 2u, 5u, 17u, 33u, 64u, 257u, 2592u}) {
    ExpectPlainRules(pixel, 75, {8u, 9u, 16u, 17u, 33u, 75u});
  }
}

// Without memory for the batches' scratch the stage keeps to line pairs and
// gives the same bits rather than failing.
TEST(ErrorDiffusion, WithoutScratchForBatchesLinePairsGiveTheSameBits) {
  constexpr std::uint32_t kPixel = 64, kLines = 40;
  const Bytes page = Page(kPixel, kLines, 1, 5);
  ReferenceDiffusion reference(kPixel);
  reference.Packet(page.data(), kLines);
  OneStage stage(kStageGray8ToErrorDiffusion, Block(PixelParams{kPixel}), ReadSimdFlags());
  ASSERT_TRUE(stage.ok());
  Bytes out;
  {
    ScopedAllocationFailure fail(1);  // the output buffer, then the first scratch array
    out = stage.RunPage(page, kPixel, kLines);
  }
  EXPECT_EQ(out, reference.out());
}

}  // namespace
}  // namespace oemdriver::imageproc
