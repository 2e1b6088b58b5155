// The model classes: feature bitmaps and model words.
#include <gtest/gtest.h>

#include <set>

#include "oemdriver/model/scanner.h"

namespace oem {
namespace {

// Walking every bit from 0 to 79, not just the expected ones, makes an unlisted feature fail as
// surely as a missing one; the streamed bit number tells which.
TEST(ModelFeatures, Duneskipper9XHasExactlyItsList) {
  const auto model = CreateDuneskipper9X();
  const std::set<std::uint32_t> expected{9, 13, 17, 20, 31, 38, 43, 44, 63, 65};
  for (std::uint32_t bit = 0; bit < 80; ++bit) EXPECT_EQ(model->IsFeatureSupported(bit), expected.count(bit) == 1) << bit;
}

TEST(ModelFeatures, NoListMeansNoFeature) {
  const CScanner model;
  for (std::uint32_t bit = 0; bit < 72; ++bit) EXPECT_FALSE(model.IsFeatureSupported(bit));
}

TEST(ModelFeatures, ListStopsAtZeroAndIgnoresBitsPastTheMap) {
  // The 200 stands before the zero, so it is refused for its range; the 6 stands after it, so it
  // is refused because reading has ended.
  const std::uint8_t list[] = {5, 71, 200, 0, 6};
  const CScanner model(list);
  EXPECT_TRUE(model.IsFeatureSupported(5));
  EXPECT_TRUE(model.IsFeatureSupported(71));
  EXPECT_FALSE(model.IsFeatureSupported(6));
  EXPECT_FALSE(model.IsFeatureSupported(200));
}

TEST(ModelWords, Duneskipper9XDefaults) {
  const CDuneskipper9X model;
  // 0x200000 is 2 MiB, 32 times the base model's 65536 checked at the end.
  EXPECT_EQ(model.BaseBlockSize(), 0x200000u);
  EXPECT_EQ(model.GetSpeedModeFlag(), 1);
  EXPECT_FALSE(model.ContinuousFeed());
  EXPECT_FALSE(model.UsesEOPMarkShift());
  EXPECT_EQ(model.GetDuplexTransferMode(), 0u);
  EXPECT_EQ(model.GetDuplexMultiFeedMode(), 0u);
  EXPECT_EQ(model.GetFlashDataType(), 0u);
  EXPECT_EQ(model.GetEndorserCancelLevel(), 1u);
  // No window has been set yet, so the mirror answers come from construction alone.
  EXPECT_TRUE(model.RearMirroringEnabled());
  EXPECT_FALSE(model.FrontMirrorPending());
  EXPECT_TRUE(model.RearMirrorEnabled());
  std::uint32_t flag = 0, lines = 0;
  model.GetPipeLineCount(flag, lines);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(lines, 80u);
  const CScanner base;
  // The variables still hold 1 and 80 here, so the zeros below prove that the base model writes
  // both outputs.
  base.GetPipeLineCount(flag, lines);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(lines, 0u);
  EXPECT_EQ(base.BaseBlockSize(), 65536u);
}

}  // namespace
}  // namespace oem

namespace oem {
namespace {

// A model whose continuous-feed word is set, as no shipped model does.
class ContinuousModel : public CScanner {
 public:
  explicit ContinuousModel(std::span<const std::uint8_t> features) : CScanner(features) { m_ContinuousFeed = 1; }
};

// Feature 23 is enough by itself, 24 counts only together with continuous feed, and continuous
// feed without either feature gives no shift.
TEST(ModelWords, EopMarkShiftFollowsTheFeaturesAndContinuousFeed) {
  const std::uint8_t shift[] = {23, 0};
  const std::uint8_t shift_when_continuous[] = {24, 0};
  EXPECT_TRUE(CScanner(shift).UsesEOPMarkShift());
  EXPECT_FALSE(CScanner(shift_when_continuous).UsesEOPMarkShift());
  EXPECT_TRUE(ContinuousModel(shift_when_continuous).UsesEOPMarkShift());
  EXPECT_TRUE(ContinuousModel(shift).UsesEOPMarkShift());
  EXPECT_FALSE(ContinuousModel({}).UsesEOPMarkShift());
}

}  // namespace
}  // namespace oem
