// SetPaddingColour's rules by scan mode, from the raster and from gamma.
#include "oemdriver/background/padding_colour.h"

#include <gtest/gtest.h>

#include <vector>

namespace oem {
namespace {

// Checks ComputePaddingColours on hand-made inputs, first without a raster and then with one. This
// helper fills entries 1 to 3 with the front's levels and 5 to 7 with a single rear level, leaving
// 0 and 4 unused. The gamma tests leave the line spans empty, which sends the function to its
// table rules. The raster tests set a front line and a pixel count, so the averages decide
// instead, and the last one checks that a colour already in force survives.
std::array<std::uint8_t, 8> Gamma(std::uint8_t front_r, std::uint8_t front_g, std::uint8_t front_b, std::uint8_t rear) {
  return {0, front_r, front_g, front_b, 0, rear, rear, rear};
}

TEST(PaddingColour, FromGammaByScanMode) {
  struct Case {
    std::uint8_t mode;
    std::uint8_t filter;
    std::array<std::uint8_t, 8> gamma;
    PaddingColour front;
    PaddingColour rear;
  };
  // The second row sits on the threshold: filter 2 picks entry 2, which is 128 and still gives
  // white, and entry 6, which is 200 and gives black. The row with filter 3 takes entry 3 unmixed,
  // so 240 instead of 150.
  const Case cases[] = {
      // Line art: white paper (gamma of 220 at or below 128 means inverted).
      {0, 0, Gamma(100, 100, 100, 200), {0xFF, 0xFF, 0xFF}, {0, 0, 0}},
      {1, 2, Gamma(200, 128, 200, 200), {0xFF, 0xFF, 0xFF}, {0, 0, 0}},
      // Gray without a raster: (R + 3G + 2B) / 6.
      {2, 0, Gamma(60, 120, 240, 30), {150, 150, 150}, {30, 30, 30}},
      {2, 3, Gamma(60, 120, 240, 30), {240, 240, 240}, {30, 30, 30}},
      {4, 0, Gamma(1, 2, 3, 9), {1, 2, 3}, {9, 9, 9}},
      {6, 0, Gamma(60, 120, 240, 30), {150, 128, 128}, {30, 128, 128}},
      {9, 0, Gamma(60, 120, 240, 30), {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // A fresh input for each row keeps one case's settings out of the next.
    PaddingInput in;
    in.scan_mode = c.mode;
    in.color_filter = c.filter;
    in.gamma220 = c.gamma;
    const PaddingColours out = ComputePaddingColours(in, {});
    EXPECT_EQ(out.front, c.front) << "mode " << int(c.mode);
    EXPECT_EQ(out.rear, c.rear) << "mode " << int(c.mode);
  }
}

// The settings add up from step to step: software gamma alone gives white, the black option turns
// it to 0, and the inversion turns that back to white.
TEST(PaddingColour, LineArtWithSoftwareGammaFollowsTheModel) {
  PaddingInput in;
  in.scan_mode = 0;
  in.software_gamma = true;
  EXPECT_EQ(ComputePaddingColours(in, {}).front, (PaddingColour{0xFF, 0xFF, 0xFF}));
  in.lineart_padding_black = true;
  EXPECT_EQ(ComputePaddingColours(in, {}).rear, (PaddingColour{0, 0, 0}));
  in.invert_lineart_padding = true;
  EXPECT_EQ(ComputePaddingColours(in, {}).front, (PaddingColour{0xFF, 0xFF, 0xFF}));
}

TEST(PaddingColour, GrayRasterAveragesTheMiddleHalfOfTheFirstLine) {
  // 1000 pixels: samples 250 to 749 count, divided by 500.
  std::vector<std::uint8_t> line(1000, 0);
  // 250 samples of 100 and 250 of 200 average to 150; the zeros outside would pull the mean down
  // if they were counted.
  for (int i = 250; i < 750; ++i) line[i] = i < 500 ? 100 : 200;
  PaddingInput in;
  in.scan_mode = 2;
  in.scan_method = 1;
  in.bit_per_pixel = 8;
  in.front_line = line;
  in.background_pixels = 1000;
  EXPECT_EQ(ComputePaddingColours(in, {}).front[0], 150);
}

// Of 8 pixels, 2 to 5 count. Each channel is constant, so a wrong stride or channel offset would
// mix the levels and show up.
TEST(PaddingColour, ColourRasterIsAveragedPerInterleavedChannel) {
  std::vector<std::uint8_t> front;
  std::vector<std::uint8_t> rear;
  for (int p = 0; p < 8; ++p) {
    front.insert(front.end(), {200, 190, 180});
    rear.insert(rear.end(), {10, 20, 30});
  }
  PaddingInput in;
  in.scan_mode = 4;
  in.scan_method = 4;
  in.bit_per_pixel = 24;
  in.front_line = front;
  in.rear_line = rear;
  in.background_pixels = 8;
  const PaddingColours out = ComputePaddingColours(in, {});
  EXPECT_EQ(out.front, (PaddingColour{200, 190, 180}));
  EXPECT_EQ(out.rear, (PaddingColour{10, 20, 30}));
  // A two-sided derived window pads the rear like the front.
  in.io_scan_method = 4;
  // The rear line is still set, but the front's colour must win over its average.
  EXPECT_EQ(ComputePaddingColours(in, {}).rear, (PaddingColour{200, 190, 180}));
}

TEST(PaddingColour, ARasterOfOnePixelKeepsTheColourInsteadOfDividingByZero) {
  std::vector<std::uint8_t> line{77};
  PaddingInput in;
  in.scan_mode = 2;
  in.bit_per_pixel = 8;
  in.front_line = line;
  in.background_pixels = 1;
  PaddingColours current;
  current.front = {1, 2, 3};
  // The line holds a 77, so getting 1, 2, 3 back shows that it was not sampled.
  EXPECT_EQ(ComputePaddingColours(in, current).front, (PaddingColour{1, 2, 3}));
}

}  // namespace
}  // namespace oem
