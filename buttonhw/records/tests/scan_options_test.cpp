// The option text of a scan description.
#include "buttonhw/records/scan_options.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Checks the option parser at two levels: the search for one number after a key, and a whole text
// turned into a ScanOptions. The first test runs a table through FindOptionNumber and expects a
// number, or nullopt when no digit follows the key. The second sets the defaults of an empty text
// against a text that names ten keys. The tests share no state.
TEST(ScanOptions, NumbersAfterKeysAnywhereInTheText) {
  struct Case {
    const char* text;
    const char* key;
    std::optional<std::int32_t> expected;
  };
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  // Numbers outside 32 bits are clamped: 2147483648 is one above the maximum and gives kMax, while
  // -2147483648 is kMin exactly.
  const Case cases[] = {
      {"BDR=2", "BDR=", 2},
      {"x;BDR=  -3;y", "BDR=", -3},
      {"BDR=+7z", "BDR=", 7},
      {"BDR=", "BDR=", std::nullopt},
      {"BDR=x1", "BDR=", std::nullopt},
      {"BDR=-", "BDR=", std::nullopt},
      {"", "BDR=", std::nullopt},
      {"BDR=99999999999999999999", "BDR=", kMax},
      {"BDR=-99999999999999999999", "BDR=", kMin},
      {"BDR=2147483648", "BDR=", kMax},
      {"BDR=-2147483648", "BDR=", kMin},
      {"BDR=1 BDR=4", "BDR=", 1},  // the first one counts
      {"XBDR=5", "BDR=", 5},       // a plain substring search
  };
  for (const Case& c : cases) EXPECT_EQ(FindOptionNumber(c.text, c.key), c.expected) << c.text;
}

TEST(ScanOptions, EveryKeyAndItsDefault) {
  ScanOptions none = ParseScanOptions("");
  EXPECT_FALSE(none.has_text);
  EXPECT_FALSE(none.bit_depth_reduction);
  EXPECT_FALSE(none.color_dropout);
  // The default is -1, so a text with FlipBackSide=0 can be told from one that leaves the key out.
  EXPECT_EQ(none.flip_back_side, -1);

  ScanOptions all = ParseScanOptions(
      "AutoColorDetect=1,BDR=4,ColorDropout=2,Despeckle=1,AutoCrop=1,AutoDeskew=1,BlankPageRemoval=1,"
      "EdgeCleanup=1,RotateImage=3,FlipBackSide=0");
  EXPECT_TRUE(all.has_text);
  EXPECT_EQ(all.auto_color_detect, 1);
  EXPECT_EQ(all.bit_depth_reduction, 4);
  EXPECT_EQ(all.color_dropout, 2);
  EXPECT_EQ(all.despeckle, 1);
  EXPECT_EQ(all.auto_crop, 1);
  EXPECT_EQ(all.auto_deskew, 1);
  EXPECT_EQ(all.blank_page_removal, 1);
  EXPECT_EQ(all.edge_cleanup, 1);
  EXPECT_EQ(all.rotate_image, 3);
  EXPECT_EQ(all.flip_back_side, 0);

  // has_text follows the text being there, not a known key being found in it.
  ScanOptions unrelated = ParseScanOptions("Resolution=600");
  EXPECT_TRUE(unrelated.has_text);
  EXPECT_EQ(unrelated.rotate_image, 0);
}

}  // namespace
