// Installed versions against the limit, as numbers field by field.
#include <gtest/gtest.h>

#include "install/custom_actions/upgrade/product_version.h"

namespace upgrade {
namespace {

// Runs version texts through the steps the upgrade decision takes: parse the installed text, parse
// the limit, compare the numbers. The two parsers treat bad text differently, and the tables pin
// both down. Installed text that doesn't parse gives no version at all, while a limit always gives
// one, with defaults for what can't be read.
TEST(ProductVersion, InstalledVersionsBelowTheLimit) {
  struct Case {
    const char* installed;
    const char* limit;
    bool below;
  };
  const Case cases[] = {
      {"4.1.0", "4.2.0", true},
      {"4.1.12.3456", "4.2.0", true},
      {"4.10.2.100", "4.2.0", false},  // 10 > 2 as numbers
      {"4.10.2.100", "4.11.0", true},
      {"4.10.2.100", "4.10.3", true},
      {"4.2.5.7", "4.2.0", false},
      {"4.2.5.7", "4.3.0", true},
      {"4.2.0", "4.2.0", false},  // equal is not below
      {"4.2.0.999", "4.2.0", false},  // the build field is not compared
      {"4.1", "4.2.0", true},
      {"4.1.", "4.1.1", true},
      {"4", "4.0.1", true},
      {" 4.1.0 ", "4.2.0", true},
      {"0.9.9", "", true},  // an empty limit reads as 1.0.0
      {"0.9.9", "1.0.0", true},
      {"", "4.2.0", false},
      {"v4.1.0", "4.2.0", false},
      {"4.x.0", "4.2.0", false},
      {"4..0", "4.2.0", false},
      {"-1.0.0", "4.2.0", false},
      {"99999999999999999999999.0.0", "4.2.0", false},
  };
  for (const Case& c : cases) {
    const std::optional<ProductVersion> installed = ParseProductVersion(c.installed);
    // No version means not below, whatever the limit: "v4.1.0" stops here before the dereference.
    const bool below = installed && IsVersionBelow(*installed, ParseVersionLimit(c.limit));
    EXPECT_EQ(below, c.below) << c.installed << " against " << c.limit;
  }
}

TEST(ProductVersion, LimitFieldsThatDoNotParseKeepTheirDefaults) {
  struct Case {
    const char* text;
    ProductVersion limit;
  };
  const Case cases[] = {
      {"", {1, 0, 0}},       {"4.2.0", {4, 2, 0}}, {"4.2", {4, 2, 0}},
      {"5", {5, 0, 0}},      {"x.2.3", {1, 0, 0}}, {"4.x.3", {4, 0, 0}},
      {"4.2.1.9", {4, 2, 1}},
  };
  // The first bad field ends the reading: "4.x.3" gives 4.0.0, because the 3 behind the x is never
  // reached.
  for (const Case& c : cases) EXPECT_EQ(ParseVersionLimit(c.text), c.limit) << c.text;
}

}  // namespace
}  // namespace upgrade
