// SetCurrent's rules as one table: each row is a client document made from
// the current settings (or a partial one), its expected code and what the
// supported document holds afterwards. A failure changes nothing.
#include <gtest/gtest.h>

#include <functional>

#include "lld/settings/tests/settings_fixture.h"
#include "platform/testing/temp_machine_root.h"

namespace lld::testing {
namespace {

// Runs one client document per table row through SetCurrentText and checks the code, the supported
// document, the conversion count and the stored off time-out. The builders below make the
// documents: those named With edit the model's current text, while Fixed ignores it and sends a
// complete or partial document of its own. Each row names the XPaths to look up in the supported
// document afterwards. The fixture resets a new model for each row, so rows do not depend on each
// other's order.
const std::string kMono = "//Item[@ID='Front1']//Item[@ID='Mono1']";
const std::string kColor = "//Item[@ID='Front1']//Item[@ID='Color1']";
// Built from kMono during static initialisation, which follows the order of definition within a
// file. kMono has to stay above this line, and all these strings above kCases.
const std::string kMonoResolution = kMono + "/Resolutions/Enum/Value[@IsCurrent='true']";
const std::string kMonoFrame = kMono + "/Frame";
const std::string kOff = "//HardwareSettings/OffTimeout/Range/Value";

struct Expect {
  std::string xpath;
  std::string text;  // of every element the XPath selects; empty or "*" for any
  // Compared exactly, so 0 asserts that nothing matches the XPath.
  std::size_t count = 1;
};

struct Case {
  const char* name;
  // Called with the current text taken after Reset, so a row can edit whatever the description
  // produced.
  std::function<std::string(const std::string& current)> client;
  // LLD_OK and LLD_ERR_VALUE_ADJUSTED both mean the document was committed; any other code means
  // it was refused.
  LLDError code;
  // Left empty on a committed row, it demands an unchanged supported document. Refused rows do not
  // use it, as they are always compared with the text from before.
  std::vector<Expect> expect;
  // The off time-out stored after success: the supported document's own
  // unless the row changes it.
  std::uint16_t storedOff = 0;
};

std::string Resolutions(const std::string& values) { return "<Resolutions><Enum>" + values + "</Enum></Resolutions>"; }
std::string Current(const char* value) { return std::string("<Value IsCurrent=\"true\">") + value + "</Value>"; }
std::string Frame(const std::string& children) { return "<Frame>" + children + "</Frame>"; }
// A partial document that holds nothing but the time-out. 60 is taken as it is, while 5000 is cut
// to the maximum of 4320, and that adjusted value is also the one stored.
std::string Off(const char* value) {
  return std::string("<Scanner><HardwareSettings><OffTimeout><Range><Value>") + value +
         "</Value></Range></OffTimeout></HardwareSettings></Scanner>";
}
// A null channel leaves out DependsOnValue. Numbers outside the range move to the nearer limit:
// brightness 0 becomes 1 and 256 becomes 255. Numbers between two steps move onto the grid, as
// gamma 1.05 becomes 1.0. A written form such as +2.30 is accepted and stored as 2.3, but
// exponents, hexadecimal, nan and trailing letters are errors, not adjustments.
std::string ColorRange(const char* element, const char* channel, const char* value) {
  std::string dependsOn = channel ? std::string(" DependsOnValue=\"") + channel + "\"" : "";
  return StreamFragment("Color1", std::string("<ImageQuality><") + element + dependsOn + "><Range><Value>" + value +
                                      "</Value></Range></" + element + "></ImageQuality>");
}
std::string ImageSources(const std::string& items) { return "<List>" + items + "</List>"; }
// The first supported choice marked current wins. 250 is unsupported, so 250 then 600 gives 600
// with LLD_OK, while 600 then 250 also gives 600 but reports an adjustment, as does a second
// supported choice. If no supported choice is marked, the default 300 is taken and reported. The
// strings are captured by value because the rows run long after the arguments are gone.
auto WithResolutions(const std::string& values) {
  return [=](const std::string& c) { return Replace(c, kMono + "/Resolutions", Resolutions(values)); };
}
// Position is settled before size. Top 31000 leaves less than the minimum length of 1500 before
// 32000, so Top falls back to 0 and Length stays 11000. Left 1000 does leave room, so it is kept
// and Width 8000 shrinks to 8500 - 1000 = 7500. In the same way Top 2000 cuts Length 31000 to
// 30000. Children that are left out keep their values.
auto WithFrame(const std::string& children) {
  return [=](const std::string& c) { return Replace(c, kMonoFrame, Frame(children)); };
}
// The set items replace the earlier selection, so sending only Back1 clears Front1. If no item is
// set, the default Front1 returns, and unlike an Enum this still gives LLD_OK. A set item without
// an ID, or with an unknown one, refuses the whole document.
auto WithImageSources(const std::string& items) {
  return [=](const std::string& c) { return Replace(c, "//ImageSources/List", ImageSources(items)); };
}
// An accepted table is kept exactly as written: with commas as separators, the same commas and
// line breaks are read back.
auto WithGray(const std::string& table) {
  return [=](const std::string& c) { return Replace(c, kMono + "//Gamma/EightBit/Gray", "<Gray>" + table + "</Gray>"); };
}
auto Fixed(const std::string& text) {
  return [=](const std::string&) { return text; };
}
// In the identity text an entry is four characters plus one separator or line break, so entry 7
// starts at offset 35 and entry 200 at 1000. Exactly four characters are replaced: the five of
// 0x100 make the text longer and shift everything after it.
std::string GammaWithEntry(int index, const char* entry) {
  std::string text = IdentityGammaText(256);
  return text.replace(static_cast<std::size_t>(5 * index), 4, entry);
}

// Rows with an error code check for an unchanged model, so most of them list no expectations. The
// last row combines a valid resolution with a broken time-out to show that values are not
// committed one by one.
const Case kCases[] = {
    // Whole documents.
    {"NotXml", Fixed("<Scanner><Unclosed></Scanner>"), LLD_ERR_INVALID_XML, {}},
    {"OtherRoot", Fixed("<Foo/>"), LLD_OK, {}},
    {"CurrentUnchanged", [](const std::string& c) { return c; }, LLD_OK,
     {{kMonoFrame + "/*[@OverScan='Off']", "*", 4}, {kMonoResolution, "300"}}},
    // Enum.
    {"EnumSupported", WithResolutions(Current("600")), LLD_OK, {{kMonoResolution, "600"}}},
    {"EnumUnsupportedTakesDefault", WithResolutions(Current("250")), LLD_ERR_VALUE_ADJUSTED, {{kMonoResolution, "300"}}},
    {"EnumTwoCurrentFirstWins", WithResolutions(Current("150") + Current("600")), LLD_ERR_VALUE_ADJUSTED,
     {{kMonoResolution, "150"}}},
    {"EnumUnsupportedThenSupported", WithResolutions(Current("250") + Current("600")), LLD_OK, {{kMonoResolution, "600"}}},
    {"EnumSupportedThenUnsupported", WithResolutions(Current("600") + Current("250")), LLD_ERR_VALUE_ADJUSTED,
     {{kMonoResolution, "600"}}},
    {"EnumEmpty", [](const std::string& c) { return Replace(c, kMono + "/Resolutions/Enum", "<Enum/>"); },
     LLD_ERR_INVALID_XML, {}},
    {"EnumBadTag", WithResolutions("<Item IsCurrent=\"true\">600</Item>"), LLD_ERR_INVALID_XML, {}},
    {"EnumNoneCurrent", WithResolutions("<Value>600</Value>"), LLD_ERR_VALUE_ADJUSTED, {{kMonoResolution, "300"}}},
    {"EnumRepeatedChoice",
     [](const std::string& c) {
       // Only the first Value may end up marked; the second must not carry IsCurrent at all, not
       // even as false.
       return Replace(c, kMono + "//Invert", "<Invert><Enum>" + Current("Off") + "</Enum></Invert>");
     },
     LLD_OK, {{kMono + "//Invert/Enum/Value[1][@IsCurrent='true']", "Off"}, {kMono + "//Invert/Enum/Value[2][@IsCurrent]", "", 0}}},
    // List.
    {"ListFrontAndBack",
     WithImageSources("<Item Name=\"ImageSource\" ID=\"Front1\" IsSet=\"true\"/><Item Name=\"ImageSource\" ID=\"Back1\" IsSet=\"true\"/>"),
     LLD_OK, {{"//Item[@Name='ImageSource'][@IsSet='true']", "", 2}}},
    {"ListBackOnly", WithImageSources("<Item Name=\"ImageSource\" ID=\"Back1\" IsSet=\"true\"/>"), LLD_OK,
     {{"//Item[@Name='ImageSource'][@IsSet='true'][@ID='Back1']", "", 1}, {"//Item[@ID='Front1'][@IsSet]", "", 0}}},
    {"ListNoneSetTakesDefault", WithImageSources("<Item Name=\"ImageSource\" ID=\"Back1\"/>"), LLD_OK,
     {{"//Item[@Name='ImageSource'][@IsSet='true'][@ID='Front1']", "", 1}}},
    {"ListSetWithoutId", WithImageSources("<Item Name=\"ImageSource\" IsSet=\"true\"/>"), LLD_ERR_INVALID_XML, {}},
    {"ListSetUnknownId", WithImageSources("<Item Name=\"ImageSource\" ID=\"Side9\" IsSet=\"true\"/>"),
     LLD_ERR_INVALID_XML, {}},
    {"ListSecondMark",
     [](const std::string& c) {
       // The parent of the Mono1 item is the stream List. IsSet and IsSelected are separate marks:
       // selecting Color1 does not take IsSet away from Mono1.
       return Replace(c, kMono + "/..",
                      "<List><Item Name=\"Stream\" ID=\"Mono1\" IsSet=\"true\"/>"
                      "<Item Name=\"Stream\" ID=\"Color1\" IsSelected=\"true\"/></List>");
     },
     LLD_OK, {{kColor + "[@IsSelected='true']", "", 1}, {kMono + "[@IsSet='true']", "", 1}}},
    // Range.
    {"BrightnessBelow", Fixed(ColorRange("Brightness", "Main", "0")), LLD_ERR_VALUE_ADJUSTED,
     {{kColor + "//Brightness[@DependsOnValue='Main']/Range/Value", "1"}}},
    {"BrightnessAbove", Fixed(ColorRange("Brightness", "Main", "256")), LLD_ERR_VALUE_ADJUSTED,
     {{kColor + "//Brightness[@DependsOnValue='Main']/Range/Value", "255"}}},
    {"BrightnessValid", Fixed(ColorRange("Brightness", "Red", "128")), LLD_OK,
     {{kColor + "//Brightness[@DependsOnValue='Red']/Range/Value", "128"}}},
    {"GammaOffGrid", Fixed(ColorRange("GammaCorrection", "Main", "1.05")), LLD_ERR_VALUE_ADJUSTED,
     {{kColor + "//GammaCorrection[@DependsOnValue='Main']/Range/Value", "1.0"}}},
    {"GammaAbove", Fixed(ColorRange("GammaCorrection", "Main", "4.5")), LLD_ERR_VALUE_ADJUSTED,
     {{kColor + "//GammaCorrection[@DependsOnValue='Main']/Range/Value", "4.0"}}},
    {"GammaBelow", Fixed(ColorRange("GammaCorrection", "Main", "0.4")), LLD_ERR_VALUE_ADJUSTED,
     {{kColor + "//GammaCorrection[@DependsOnValue='Main']/Range/Value", "0.5"}}},
    {"GammaOnGrid", Fixed(ColorRange("GammaCorrection", "Blue", "1.5")), LLD_OK,
     {{kColor + "//GammaCorrection[@DependsOnValue='Blue']/Range/Value", "1.5"}}},
    // Exact decimals: 4.1 is on the grid however it is written.
    {"GammaExactDecimal", Fixed(ColorRange("GammaCorrection", "Main", "4.10")), LLD_ERR_VALUE_ADJUSTED,
     {{kColor + "//GammaCorrection[@DependsOnValue='Main']/Range/Value", "4.0"}}},
    {"GammaNormalised", Fixed(ColorRange("GammaCorrection", "Main", "+2.30")), LLD_OK,
     {{kColor + "//GammaCorrection[@DependsOnValue='Main']/Range/Value", "2.3"}}},
    {"HugeNumberIsAdjusted", Fixed(ColorRange("Brightness", "Main", "100000000000000000000000000000000")),
     LLD_ERR_VALUE_ADJUSTED, {{kColor + "//Brightness[@DependsOnValue='Main']/Range/Value", "255"}}},
    {"OffTimeoutValid", Fixed(Off("60")), LLD_OK, {{kOff, "60"}}, 60},
    {"OffTimeoutAbove", Fixed(Off("5000")), LLD_ERR_VALUE_ADJUSTED, {{kOff, "4320"}}, 4320},
    {"RangeWithoutValue", Fixed(StreamFragment("Color1", "<ImageQuality><Highlight><Range/></Highlight></ImageQuality>")),
     LLD_ERR_INVALID_XML, {}},
    {"RangeTrailingGarbage", Fixed(ColorRange("Highlight", nullptr, "128abc")), LLD_ERR_INVALID_XML_VALUE, {}},
    {"RangeEmpty", Fixed(ColorRange("Highlight", nullptr, "")), LLD_ERR_INVALID_XML_VALUE, {}},
    {"RangeNan", Fixed(ColorRange("Highlight", nullptr, "nan")), LLD_ERR_INVALID_XML_VALUE, {}},
    {"RangeExponent", Fixed(ColorRange("Highlight", nullptr, "1e300")), LLD_ERR_INVALID_XML_VALUE, {}},
    {"RangeHex", Fixed(ColorRange("Highlight", nullptr, "0x10")), LLD_ERR_INVALID_XML_VALUE, {}},
    // Frame: this model's limits are 1500 to 8500 wide and 1500 to 32000 long.
    {"FrameTopBeyond", WithFrame("<Top>31000</Top><Left>0</Left><Width>8500</Width><Length>11000</Length>"),
     LLD_ERR_VALUE_ADJUSTED, {{kMonoFrame + "/Top", "0"}, {kMonoFrame + "/Length", "11000"}}},
    {"FrameLeftBeyond", WithFrame("<Top>0</Top><Left>7500</Left><Width>1500</Width><Length>11000</Length>"),
     LLD_ERR_VALUE_ADJUSTED, {{kMonoFrame + "/Left", "0"}, {kMonoFrame + "/Width", "1500"}}},
    {"FrameWidthBeyond", WithFrame("<Top>0</Top><Left>0</Left><Width>9000</Width><Length>11000</Length>"),
     LLD_ERR_VALUE_ADJUSTED, {{kMonoFrame + "/Width", "8500"}}},
    {"FrameWidthPastEdge", WithFrame("<Top>0</Top><Left>1000</Left><Width>8000</Width><Length>11000</Length>"),
     LLD_ERR_VALUE_ADJUSTED, {{kMonoFrame + "/Left", "1000"}, {kMonoFrame + "/Width", "7500"}}},
    {"FrameLengthShort", WithFrame("<Top>0</Top><Left>0</Left><Width>8500</Width><Length>500</Length>"),
     LLD_ERR_VALUE_ADJUSTED, {{kMonoFrame + "/Length", "1500"}}},
    {"FrameLengthPastEnd", WithFrame("<Top>2000</Top><Left>0</Left><Width>8500</Width><Length>31000</Length>"),
     LLD_ERR_VALUE_ADJUSTED, {{kMonoFrame + "/Top", "2000"}, {kMonoFrame + "/Length", "30000"}}},
    {"FrameLongest", WithFrame("<Top>0</Top><Left>0</Left><Width>8500</Width><Length>32000</Length>"), LLD_OK,
     {{kMonoFrame + "/Length", "32000"}}},
    {"FrameOnlyWidthKeepsTheRest", WithFrame("<Width>8000</Width>"), LLD_OK,
     {{kMonoFrame + "/Top", "0"}, {kMonoFrame + "/Left", "0"}, {kMonoFrame + "/Width", "8000"},
      {kMonoFrame + "/Length", "11000"}}},
    {"FrameOverScanOn", WithFrame("<Top OverScan=\"On\">0</Top>"), LLD_OK, {{kMonoFrame + "/Top[@OverScan='On']", "0"}}},
    {"FrameOverScanBogus", WithFrame("<Top OverScan=\"Bogus\">0</Top>"), LLD_OK, {{kMonoFrame + "/Top[@OverScan]", "", 0}}},
    {"FrameOverScanAbsent", WithFrame("<Left>0</Left>"), LLD_OK,
     {{kMonoFrame + "/Left[@OverScan='Off']", "0"}, {kMonoFrame + "/Top[@OverScan]", "", 0}}},
    {"FrameNotANumber", WithFrame("<Top>abc</Top>"), LLD_ERR_INVALID_XML_VALUE, {}},
    // Tone tables and matrix.
    {"GammaShort", WithGray(IdentityGammaText(255)), LLD_ERR_INVALID_XML_VALUE, {}},
    {"GammaEntryTooWide", WithGray(GammaWithEntry(7, "0x100")), LLD_ERR_INVALID_XML_VALUE, {}},
    {"GammaEntryNotHex", WithGray(GammaWithEntry(200, "0xG1")), LLD_ERR_INVALID_XML_VALUE, {}},
    {"GammaCommas", WithGray(IdentityGammaText(256, ",")), LLD_OK,
     {{kMono + "//Gamma/EightBit/Gray", IdentityGammaText(256, ",")}}},
    {"GammaRedOnGray",
     [](const std::string& c) { return Append(c, kMono + "//Gamma/EightBit", "<Red>" + IdentityGammaText(256) + "</Red>"); },
     LLD_OK, {{kMono + "//Gamma/EightBit/Red", IdentityGammaText(256)}}},
    {"MatrixShort",
     [](const std::string& c) {
       // Eight entries where nine are needed.
       return Replace(c, kMono + "//TwelveBitMatrix",
                      "<TwelveBitMatrix>0x0D4 0x2CB 0x048 0x0D4 0x2CB 0x048 0x0D4 0x2CB</TwelveBitMatrix>");
     },
     LLD_ERR_INVALID_XML_VALUE, {}},
    {"MatrixChanged",
     [](const std::string& c) {
       // All nine entries have three digits, and the text comes back unchanged.
       return Replace(c, kMono + "//TwelveBitMatrix",
                      "<TwelveBitMatrix>0x100 0x200 0x100 0x0D4 0x2CB 0x048 0x0D4 0x2CB 0x048</TwelveBitMatrix>");
     },
     LLD_OK, {{kMono + "//TwelveBitMatrix", "0x100 0x200 0x100 0x0D4 0x2CB 0x048 0x0D4 0x2CB 0x048"}}},
    // A later failure keeps an earlier valid change out.
    {"ValidChangeThenFailure",
     [](const std::string& c) { return Replace(WithResolutions(Current("600"))(c), kOff, "<Value>abc</Value>"); },
     LLD_ERR_INVALID_XML_VALUE, {}},
};

class SetCurrentRules : public platform::testing::MachineRootTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    settings_.m_strModelCode = "DUNE9X";
    ASSERT_TRUE(settings_.Reset());
  }
  TestSettings settings_;
};

// Everything is captured before the call, since a refused document must leave the texts, the
// conversion count and the stored time-out as they were, while a committed one must run exactly
// one conversion.
TEST_P(SetCurrentRules, GivesItsCodeAndCommitsOnlyOnSuccess) {
  const Case& row = GetParam();
  const std::string supportedBefore = settings_.SupportedText();
  const std::string currentBefore = settings_.GetCurrentText();
  // Reset has already converted once, so the count is compared with this value and not with zero.
  int conversionsBefore = settings_.conversions;
  std::string client = row.client(currentBefore);
  // Without this check a mistyped XPath could go unnoticed: the marker is a document with a
  // foreign root, and the OtherRoot row shows that such a document returns LLD_OK and changes
  // nothing.
  ASSERT_NE(client, "<EditFailed/>");

  EXPECT_EQ(settings_.SetCurrentText(client), row.code) << client;

  const std::string supported = settings_.SupportedText();
  if (row.code != LLD_OK && row.code != LLD_ERR_VALUE_ADJUSTED) {
    EXPECT_EQ(supported, supportedBefore);
    EXPECT_EQ(settings_.GetCurrentText(), currentBefore);
    // A refused document fails during validation, before the conversion is reached.
    EXPECT_EQ(settings_.conversions, conversionsBefore);
    EXPECT_FALSE(settings_.storedOff);
    return;
  }
  EXPECT_EQ(settings_.conversions, conversionsBefore + 1);
  // The conversion must have received the text that was then committed, not the client's own.
  EXPECT_EQ(settings_.converted, settings_.GetCurrentText());
  if (row.expect.empty()) {
    EXPECT_EQ(supported, supportedBefore);
  }
  for (const Expect& expect : row.expect) {
    std::vector<std::string> texts = TextsAt(supported, expect.xpath);
    EXPECT_EQ(texts.size(), expect.count) << expect.xpath;
    // The count above has already been checked, so these rows care only about how many elements
    // match.
    if (expect.text.empty() || expect.text == "*") continue;
    for (const std::string& text : texts) {
      EXPECT_EQ(text, expect.text) << expect.xpath;
    }
  }
  // A commit stores the time-out even when the client did not mention it, so rows that leave it
  // alone expect the description's 0.
  EXPECT_EQ(settings_.storedOff, row.storedOff);
  // Every Enum of the result has exactly one current choice.
  EXPECT_EQ(CountAt(supported, "//Enum[count(Value[@IsCurrent='true']) != 1]"), 0u);
}

// The row names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, SetCurrentRules, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lld::testing
