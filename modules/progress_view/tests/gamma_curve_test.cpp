/*
 * Checks the function that maps one 8-bit value through brightness, contrast and gamma, and the
 * parser that reads a 256-entry curve from text such as "0xFF 0xFE". The transfer tests compare
 * known points and try extreme gammas. The parser tests build a valid inverted curve, damage it in
 * one place at a time, and check both the result code and whether the destination was filled or
 * left as it was.
 */
#include "modules/progress_view/gamma_curve.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace progress_view {
namespace {

TEST(GammaTransfer, NeutralSettingsAreTheIdentity) {
  for (int v = 0; v < 256; ++v) ASSERT_EQ(GammaTransfer(v, 128, 128, 1.0), v) << v;
}

struct TransferCase {
  int value, brightness, contrast;
  double gamma;
  int expected;
};

TEST(GammaTransfer, KnownPoints) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Results are cut, not rounded: the first case comes to about 180.67 and gives 180, and flat
  // mid-grey is 127.5 cut to 127. Infinity has its own case because it is greater than zero, so a
  // test for a positive gamma alone would let it through.
  const TransferCase cases[] = {
      {128, 128, 128, 2.0, 180},   // 255 * (128/255)^0.5
      {0, 128, 0, 1.0, 127},       // contrast 0: flat mid-grey
      {255, 128, 0, 1.0, 127},
      {0, 255, 128, 1.0, 253},     // brightness 255 lifts black to 127/128
      {255, 0, 128, 1.0, 0},       // brightness 0 darkens everything
      {200, 128, 128, 0.0, 200},   // gamma that is not a positive number counts as 1.0
      {200, 128, 128, -2.0, 200},
      {200, 128, 128, nan, 200},
      {200, 128, 128, inf, 200},
      {256 + 200, 128, 128, 1.0, 200},  // inputs are 8-bit numbers
      {200, 256 + 128, 256 + 128, 1.0, 200},
  };
  for (const TransferCase& c : cases) {
    EXPECT_EQ(GammaTransfer(c.value, c.brightness, c.contrast, c.gamma), c.expected)
        << c.value << " " << c.brightness << " " << c.contrast << " " << c.gamma;
  }
}

TEST(GammaTransfer, TinyAndHugeGammaStayInRange) {
  for (double g : {1e-300, 1e-9, 1e9, 1e300}) {
    // Steps of 51 reach both ends of the range, 0 and 255.
    for (int v = 0; v < 256; v += 51) {
      int out = GammaTransfer(v, 10, 250, g);
      EXPECT_GE(out, 0);
      EXPECT_LE(out, 255);
    }
  }
}

// Builds 256 values of four characters each. With a one-character separator that makes 256 * 4 +
// 255 = 1279 characters, and entry n starts at character 5 * n; the tests below use this to damage
// a chosen entry.
std::string CurveText(const std::string& separator = " ", int (*value)(int) = [](int i) { return 255 - i; }) {
  std::string text;
  char buffer[8];
  for (int i = 0; i < 256; ++i) {
    std::snprintf(buffer, sizeof buffer, "0x%02X", value(i));
    if (i > 0) text += separator;
    text += buffer;
  }
  return text;
}

struct ParseCase {
  const char* name;
  std::string text;
  ParseGammaResult expected;
};

TEST(ParseGamma, Table) {
  std::string crlf = CurveText("\r\n");
  std::string shortText = CurveText();
  shortText.pop_back();  // 1278 characters: the last value has one digit
  std::string badValue = CurveText();
  // Character 85 is the "0" of the "0x" of entry 17.
  badValue[5 * 17] = 'Z';
  std::string badDigit = CurveText();
  // Two characters into entry 40 is its first hex digit.
  badDigit[5 * 40 + 2] = 'G';
  // The 4000 blanks show that the raw size of the text does not decide the length check: they are
  // longer than a curve and still count as the wrong length.
  const ParseCase cases[] = {
      {"exact 1279", CurveText(), ParseGammaResult::kOk},
      {"trailing text", CurveText() + " 0x00 0x01", ParseGammaResult::kOk},
      {"CR LF between values", crlf, ParseGammaResult::kOk},
      {"runs of blanks", CurveText("    "), ParseGammaResult::kOk},
      {"indented element text", "\n      " + CurveText("\n      ") + "\n    ", ParseGammaResult::kOk},
      {"tabs", "\t" + CurveText("\t"), ParseGammaResult::kOk},
      {"1278 characters", shortText, ParseGammaResult::kWrongLength},
      {"empty", "", ParseGammaResult::kWrongLength},
      {"only blanks", std::string(4000, ' '), ParseGammaResult::kWrongLength},
      {"no 0x", badValue, ParseGammaResult::kBadValue},
      {"bad first digit", badDigit, ParseGammaResult::kBadValue},
      {"any separator character", CurveText(","), ParseGammaResult::kOk},
  };
  for (const ParseCase& c : cases) {
    std::array<std::uint8_t, 256> out;
    // The marker 7 shows up writes by a failed parse: the curve starts with 255, so even one
    // stored entry at the front would differ.
    out.fill(7);
    ParseGammaResult result = ParseGamma(c.text, out);
    EXPECT_EQ(result, c.expected) << c.name;
    if (result == ParseGammaResult::kOk) {
      for (int i = 0; i < 256; ++i) ASSERT_EQ(out[i], 255 - i) << c.name << " entry " << i;
    } else {
      for (std::uint8_t b : out) ASSERT_EQ(b, 7) << c.name << ": a failed parse changed the destination";
    }
  }
}

TEST(ParseGamma, RefusesAMissingOrShortDestination) {
  // One entry short of a full curve; the text itself is valid, so the destination alone causes the
  // refusal.
  std::array<std::uint8_t, 255> small{};
  EXPECT_EQ(ParseGamma(CurveText(), std::span<std::uint8_t>()), ParseGammaResult::kNoDestination);
  EXPECT_EQ(ParseGamma(CurveText(), small), ParseGammaResult::kNoDestination);
}

TEST(ParseGamma, ValuesNeedTwoHexDigits) {
  std::string text = CurveText(" ", [](int) { return 0xAB; });
  // The first value becomes "0xA-". A lenient number reader would stop at the dash and accept 0xA.
  text[3] = '-';
  std::array<std::uint8_t, 256> out{};
  EXPECT_EQ(ParseGamma(text, out), ParseGammaResult::kBadValue);
}

}  // namespace
}  // namespace progress_view
