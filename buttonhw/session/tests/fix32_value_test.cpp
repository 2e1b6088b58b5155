// Fixed-point values and unit conversion as one table, with the rules of
// mixed scales.
#include <gtest/gtest.h>

#include "buttonhw/session/fix32_value.h"
#include "buttonhw/session/twain_units.h"

using namespace twain;

namespace {

// Checks fixed-point arithmetic, rounding and unit conversion against exact raw values, in which
// 65536 stands for 1.0. Two tables cover conversion with arithmetic, and the ways back to integers
// and TW_FIX32; two further tests cover raw comparison, zero divisors and extremes, and the choice
// of conversion by capability. A result's scale flag counts as much as its number, because the
// same raw value means something else under the other scale.
constexpr std::int64_t kOne = 65536;

// 2.54 read from a source as Whole 2, Frac 0.54 * 65536 rounded.
const CFix32Value k254 = FromTwFix32(2, 35389);

// Results are cut, not rounded, to 1/65536. 2.54 is stored as 2 * 65536 + 35389 = 166461, a little
// under the true 166461.44, so dividing by 2.54 gives 65535.8 and the table expects 65535, one
// step short of an inch.
TEST(Fix32Value, ConversionsTable) {
  struct Case {
    const char* what;
    CFix32Value got;
    CFix32Value expected;
  };
  // The four division rows mix the scales and must all give 3.5, which is 229376 raw: for 7 / 2.0
  // the dividend becomes 7 * 65536 * 65536 and the divisor is 131072. Scaled(-7) by 2 gives -3,
  // where a right shift would give -4.
  const Case cases[] = {
      {"-1 + 0x8000/65536 is -0.5", FromTwFix32(-1, 0x8000), CFix32Value::Scaled(-kOne / 2)},
      {"2.54 cm in inches, truncated", ToInches(k254, TWUN_CENTIMETERS), CFix32Value::Scaled(65535)},
      {"8.5 in in points", FromInches(CFix32Value::Scaled(8 * kOne + kOne / 2), TWUN_POINTS),
       CFix32Value::Scaled(612 * kOne)},
      {"pixels have no inches", ToInches(CFix32Value::Scaled(300 * kOne), TWUN_PIXELS), CFix32Value::Integer(0)},
      {"unknown unit", FromInches(CFix32Value::Scaled(kOne), 99), CFix32Value::Integer(0)},
      {"inches pass", ToInches(CFix32Value::Scaled(3 * kOne), TWUN_INCHES), CFix32Value::Scaled(3 * kOne)},
      {"12 picas", ToInches(CFix32Value::Scaled(12 * kOne), TWUN_PICAS), CFix32Value::Scaled(2 * kOne)},
      {"1440 twips", ToInches(CFix32Value::Integer(1440), TWUN_TWIPS), CFix32Value::Scaled(kOne)},
      {"254 mm", ToInches(CFix32Value::Integer(254), TWUN_MILLIMETERS), CFix32Value::Scaled(10 * kOne)},
      {"1 in in mm", FromInches(CFix32Value::Scaled(kOne), TWUN_MILLIMETERS), CFix32Value::Scaled(25 * kOne + 26214)},
      {"1 in in cm", FromInches(CFix32Value::Scaled(kOne), TWUN_CENTIMETERS), CFix32Value::Scaled(166461)},
      {"integer + scaled", Add(CFix32Value::Integer(1), CFix32Value::Scaled(kOne / 2)),
       CFix32Value::Scaled(kOne + kOne / 2)},
      {"integer + integer", Add(CFix32Value::Integer(2), CFix32Value::Integer(3)), CFix32Value::Integer(5)},
      {"scaled - integer", Subtract(CFix32Value::Scaled(kOne / 2), CFix32Value::Integer(1)),
       CFix32Value::Scaled(-kOne / 2)},
      {"scaled * scaled", Multiply(CFix32Value::Scaled(3 * kOne / 2), CFix32Value::Scaled(2 * kOne)),
       CFix32Value::Scaled(3 * kOne)},
      {"scaled * integer", Multiply(CFix32Value::Scaled(3 * kOne / 2), CFix32Value::Integer(2)),
       CFix32Value::Scaled(3 * kOne)},
      {"integer * integer", Multiply(CFix32Value::Integer(6), CFix32Value::Integer(7)), CFix32Value::Integer(42)},
      {"7 / 2 is 3.5", *Divide(CFix32Value::Integer(7), CFix32Value::Integer(2)), CFix32Value::Scaled(7 * kOne / 2)},
      {"7 / 2.0", *Divide(CFix32Value::Integer(7), CFix32Value::Scaled(2 * kOne)), CFix32Value::Scaled(7 * kOne / 2)},
      {"7.0 / 2", *Divide(CFix32Value::Scaled(7 * kOne), CFix32Value::Integer(2)), CFix32Value::Scaled(7 * kOne / 2)},
      {"7.0 / 2.0", *Divide(CFix32Value::Scaled(7 * kOne), CFix32Value::Scaled(2 * kOne)),
       CFix32Value::Scaled(7 * kOne / 2)},
      {"-7 by int 2 toward zero", *DivideByInt(CFix32Value::Scaled(-7), 2), CFix32Value::Scaled(-3)},
      {"3 by int 4", *DivideByInt(CFix32Value::Integer(3), 4), CFix32Value::Scaled(3 * kOne / 4)},
  };
  for (const Case& c : cases) {
    // Value and scale are compared apart, so a failure shows which of the two is off.
    EXPECT_EQ(c.got.value, c.expected.value) << c.what;
    EXPECT_EQ(c.got.scaled, c.expected.scaled) << c.what;
  }
}

// ToInteger and ToInt16 round, while ToTwFix32 only splits the bits. For -1.5, raw -98304, adding
// 0x8000 gives -65536 and so -1, yet Whole is -2 with Frac 0x8000, since -2 + 0.5 is -1.5. An
// unscaled value is not rounded: 0x12345 stays whole in 32 bits and keeps only 0x2345 in 16.
TEST(Fix32Value, IntegersTable) {
  struct Case {
    CFix32Value x;
    std::int32_t integer;
    std::int16_t int16;
    std::int16_t whole;
    std::uint16_t frac;
  };
  const Case cases[] = {
      {FromTwFix32(-1, 0x8000), 0, 0, -1, 0x8000},          // -0.5 rounds up to 0
      {CFix32Value::Scaled(kOne / 2), 1, 1, 0, 0x8000},     // 0.5 rounds up to 1
      {CFix32Value::Scaled(-3 * kOne / 2), -1, -1, -2, 0x8000},
      {CFix32Value::Integer(90), 90, 90, 90, 0},
      {CFix32Value::Integer(0x12345), 0x12345, 0x2345, 0x2345, 0},
      {CFix32Value::Scaled(300 * kOne + 0x7FFF), 300, 300, 300, 0x7FFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToInteger(c.x), c.integer) << c.x.value;
    EXPECT_EQ(ToInt16(c.x), c.int16) << c.x.value;
    TW_FIX32 fix = ToTwFix32(c.x);
    EXPECT_EQ(fix.Whole, c.whole) << c.x.value;
    EXPECT_EQ(fix.Frac, c.frac) << c.x.value;
  }
}

TEST(Fix32Value, ComparisonsAreRawAndDivisionByZeroIsRefused) {
  // A scaled 1.0 against an unscaled 2 compares 65536 with 2.
  EXPECT_TRUE(IsGreater(CFix32Value::Scaled(kOne), CFix32Value::Integer(2)));
  // The raw test is 65536 < 2, so the answer is false although 1.0 is less than 2.
  EXPECT_FALSE(IsLess(CFix32Value::Scaled(kOne), CFix32Value::Integer(2)));
  EXPECT_FALSE(Divide(CFix32Value::Integer(1), CFix32Value::Integer(0)));
  // Zero has the same raw value in both scales, so the one check in Divide catches either.
  EXPECT_FALSE(Divide(CFix32Value::Integer(1), CFix32Value::Scaled(0)));
  EXPECT_FALSE(DivideByInt(CFix32Value::Integer(1), 0));
  // Extremes wrap instead of overflowing.
  CFix32Value huge = CFix32Value::Integer(INT64_MAX);
  // The dividend is scaled twice, to about 2 to the power 95, which fits in 128 bits; only the
  // quotient is wrapped to 64.
  EXPECT_TRUE(Divide(huge, CFix32Value::Scaled(1)).has_value());
  // The square of INT64_MAX also fits in 128 bits, and its low 64 bits are 1. The test checks only
  // that two unscaled operands leave the product unscaled.
  EXPECT_EQ(Multiply(huge, huge).scaled, false);
}

// The same number goes through each path, so the expected side shows which conversion is chosen:
// by the kind of capability, the direction and the item type.
TEST(Fix32Value, CapabilitiesConvertedByKind) {
  CFix32Value two_cm = FromTwFix32(2, 0);
  // Lengths: cm -> inches on the way in; resolutions: dots per cm -> per inch.
  EXPECT_EQ(ValueFromSource(ICAP_MINIMUMWIDTH, TWTY_FIX32, two_cm, TWUN_CENTIMETERS), ToInches(two_cm, TWUN_CENTIMETERS));
  // A resolution is a count per length, so it converts the opposite way to a length: 2 dots per cm
  // are 5.08 per inch, a multiplication by 2.54, which is what FromInches does.
  EXPECT_EQ(ValueFromSource(ICAP_XRESOLUTION, TWTY_FIX32, two_cm, TWUN_CENTIMETERS),
            FromInches(two_cm, TWUN_CENTIMETERS));
  EXPECT_EQ(ValueToSource(ICAP_PHYSICALHEIGHT, TWTY_FIX32, two_cm, TWUN_CENTIMETERS),
            FromInches(two_cm, TWUN_CENTIMETERS));
  // On the way out both kinds swap: lengths are multiplied by 2.54 and resolutions divided by it.
  EXPECT_EQ(ValueToSource(ICAP_YNATIVERESOLUTION, TWTY_FIX32, two_cm, TWUN_CENTIMETERS),
            ToInches(two_cm, TWUN_CENTIMETERS));
  // Other capabilities and other item types pass unchanged.
  EXPECT_EQ(ValueFromSource(ICAP_BRIGHTNESS, TWTY_FIX32, two_cm, TWUN_CENTIMETERS), two_cm);
  // The capability is a length, but the item is not TWTY_FIX32, so the unit is ignored.
  EXPECT_EQ(ValueFromSource(ICAP_MINIMUMWIDTH, TWTY_UINT16, CFix32Value::Integer(2), TWUN_CENTIMETERS),
            CFix32Value::Integer(2));
}

}  // namespace
