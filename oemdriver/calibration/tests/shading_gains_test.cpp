// TrimmedMean and the gain table.
#include "oemdriver/calibration/shading_gains.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace oem {
namespace {

struct TrimCase {
  std::vector<std::uint16_t> samples;
  std::uint16_t mean;
};

TEST(TrimmedMean, CaseTable) {
  const std::vector<TrimCase> cases = {
      {{}, 0},
      {{77}, 77},
      // n = 4: t = 1, h = 0: the largest of s[0..2] leaves; mean of the rest.
      {{10, 40, 20, 30}, (10 + 20 + 30) / 3},
      // The last sample never takes part in the ordering, however large.
      {{10, 20, 30, 1000}, (10 + 20 + 1000) / 3},
      // n = 7: t = 2, h = 1: the smallest and the largest of s[0..5] leave.
      {{1, 100, 50, 60, 70, 80, 90}, (50 + 60 + 70 + 80 + 90) / 5},
  };
  for (const TrimCase& c : cases) {
    std::vector<std::uint16_t> s = c.samples;
    EXPECT_EQ(TrimmedMean(s.data(), static_cast<std::uint8_t>(s.size())), c.mean) << "n=" << s.size();
  }
}

TEST(TrimmedMean, FullColumnOf255DropsOutliersAtBothEnds) {
  // t = 84, h = 42: 42 low and 42 high outliers are cut away.
  std::vector<std::uint16_t> s(255, 5000);
  for (int i = 0; i < 42; ++i) s[i * 3] = 0;
  for (int i = 0; i < 42; ++i) s[i * 3 + 1] = 65535;
  EXPECT_EQ(TrimmedMean(s.data(), 255), 5000);
}

TEST(TrimmedMean, LargeSamplesDoNotOverflowTheSum) {
  std::vector<std::uint16_t> s(255, 65535);
  EXPECT_EQ(TrimmedMean(s.data(), 255), 65535);
}

std::vector<std::uint8_t> Flat8(std::size_t samples, std::size_t lines, std::uint8_t value) {
  return std::vector<std::uint8_t>(samples * lines, value);
}

TEST(ShadingGains, AverageAtTheTargetGivesTheUnitGain) {
  // 8-bit samples count as value x 256; a target of 200 over samples of
  // 200 is exactly the target.
  const auto data = Flat8(4, 3, 200);
  const auto gains = ComputeShadingGains({data, 4, 1, 3, 1}, {}, 200);
  ASSERT_EQ(gains.size(), 4u);
  for (auto gain : gains) EXPECT_EQ(gain, kMinimumGain);
}

TEST(ShadingGains, ZeroAverageCountsAsOneAndClamps) {
  const auto data = Flat8(2, 2, 0);
  const auto gains = ComputeShadingGains({data, 2, 1, 2, 1}, {}, 200);
  for (auto gain : gains) EXPECT_EQ(gain, kMaximumGain);
}

TEST(ShadingGains, TargetsAbove1023AreComputedIn64Bits) {
  // 16-bit samples of 0xF000 against a target of 0x1000: 2^34 / 0xF000 is
  // above the limit; in 32 bits the product wraps to 0 and the gain would
  // come out as the smallest one.
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 3; ++i) {
    data.push_back(0x00);
    data.push_back(0xF0);
  }
  const auto gains = ComputeShadingGains({data, 1, 2, 3, 1}, {}, 0x1000);
  ASSERT_EQ(gains.size(), 1u);
  EXPECT_EQ(gains[0], kMaximumGain);
}

TEST(ShadingGains, ThreeChannelsGoToTheirPlanesWithTheirTargets) {
  // Two pixels, three lines of R,G,B samples: red 100, green 200, blue 50.
  std::vector<std::uint8_t> data;
  for (int line = 0; line < 3; ++line) {
    for (int pixel = 0; pixel < 2; ++pixel) {
      data.push_back(100);
      data.push_back(200);
      data.push_back(50);
    }
  }
  // Three lines of all channels are one line per channel.
  const auto gains = ComputeShadingGains({data, 2, 1, 3, 3}, {200, 200, 200}, 0);
  ASSERT_EQ(gains.size(), 6u);
  EXPECT_EQ(gains[0], 0x8000);  // red plane: 200/100
  EXPECT_EQ(gains[1], 0x8000);
  EXPECT_EQ(gains[2], 0x4000);  // green plane
  EXPECT_EQ(gains[3], 0x4000);
  EXPECT_EQ(gains[4], 0xFFFF);  // blue plane: 200/50 = 4 x, limited
  EXPECT_EQ(gains[5], 0xFFFF);
}

TEST(ShadingGains, ZeroTargetsLeaveEveryGainDefined) {
  const auto data = Flat8(6, 3, 120);
  const auto gains = ComputeShadingGains({data, 2, 1, 3, 3}, {0, 0, 0}, 0);
  ASSERT_EQ(gains.size(), 6u);
  for (auto gain : gains) EXPECT_EQ(gain, kMinimumGain);
}

TEST(ShadingGains, ABlockShorterThanItsGeometryIsRefused) {
  const auto data = Flat8(4, 2, 100);
  EXPECT_TRUE(ComputeShadingGains({data, 4, 1, 3, 1}, {}, 200).empty());
}

}  // namespace
}  // namespace oem
