/*
 * Checks how settings XML becomes image quality records and how a result's address finds its
 * record. Small builders assemble the XML from the inside out: curves and ranges go into a stream,
 * and streams into a fixed source pair, so a stream "S" is stored under "Feeder_Front1_S". The
 * tests read such settings, then inspect formats, defaults and the lookup tables entry by entry.
 * The last two cover the fallback from longer to shorter keys, and what a second or failed read
 * does to records already held.
 */
#include "modules/progress_view/image_quality_config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "modules/progress_view/gamma_curve.h"

namespace progress_view {
namespace {

// With the default separator the text is exactly 1279 characters long, the shortest full curve;
// one case below cuts a character off to fall under that.
std::string Curve(int (*value)(int), const std::string& separator = " ") {
  std::string text;
  char buffer[8];
  for (int i = 0; i < 256; ++i) {
    std::snprintf(buffer, sizeof buffer, "0x%02X", value(i));
    if (i > 0) text += separator;
    text += buffer;
  }
  return text;
}

int Identity(int i) { return i; }
int Inverse(int i) { return 255 - i; }

// The defaults describe a plain RGB colour stream, so a test names just the fields it cares about.
struct StreamSpec {
  std::string id;
  std::string type = "Color";
  std::string format = "RGB";
  std::string quality = "";  // children of ImageQuality
};

// The format list holds two values, and the one marked IsCurrent comes second. A reader that took
// the first would report BGR for each stream.
std::string Stream(const StreamSpec& s) {
  return "<Item Name='Stream' ID='" + s.id + "' Type='" + s.type +
         "'><Format><Pixels><Enum><Value>BGR</Value><Value IsCurrent='true'>" + s.format +
         "</Value></Enum></Pixels></Format><ImageQuality>" + s.quality + "</ImageQuality></Item>";
}

std::string Settings(const std::string& streams) {
  return "<Settings><Item Name='DocumentSource' ID='Feeder'><Item Name='ImageSource' ID='Front1'>" + streams +
         "</Item></Item></Settings>";
}

std::string Range(const char* name, const std::string& value) {
  return std::string("<") + name + "><Range><Value>" + value + "</Value></Range></" + name + ">";
}

std::string EightBit(const std::string& children) { return "<Gamma><EightBit>" + children + "</EightBit></Gamma>"; }

std::string Result(const std::string& address) {
  return "<Result><Address>" + address + "</Address></Result>";
}

// The mono stream has the same format as the gray one, so it is its type that keeps it out of the
// records.
TEST(ImageQualityConfiguration, KeysForColourAndGrayStreamsButNotMono) {
  ImageQualityConfiguration config;
  config.ReadImageQualityConfiguration(
      Settings(Stream({.id = "Color1"}) + Stream({.id = "Gray1", .type = "Gray", .format = "SingleChannel"}) +
               Stream({.id = "Mono1", .type = "Mono", .format = "SingleChannel"})));
  std::vector<std::string> keys;
  for (const auto& [key, record] : config.Records()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Feeder_Front1_Color1", "Feeder_Front1_Gray1"}));
  EXPECT_EQ(config.Records().at("Feeder_Front1_Color1").format, kFormatRGB);
  EXPECT_EQ(config.Records().at("Feeder_Front1_Gray1").format, kFormatSingleChannel);
}

TEST(ImageQualityConfiguration, DefaultsAndNeutralCurvesStoreNoTable) {
  ImageQualityConfiguration config;
  // Three identity curves with default settings would map each value to itself, so the record is
  // expected to keep an empty table instead of 768 useless bytes.
  const std::string neutralColour =
      EightBit("<Red>" + Curve(Identity) + "</Red><Green>" + Curve(Identity) + "</Green><Blue>" + Curve(Identity) +
               "</Blue>");
  config.ReadImageQualityConfiguration(Settings(Stream({.id = "Color1", .quality = neutralColour}) +
                                                Stream({.id = "Plain", .format = "Sepia"})));
  const ImageQualityRecord& colour = config.Records().at("Feeder_Front1_Color1");
  EXPECT_EQ(colour.brightness, 128);
  EXPECT_EQ(colour.contrast, 128);
  EXPECT_EQ(colour.gamma, 1.0);
  EXPECT_TRUE(colour.table.empty());
  // A format name that is not known still gives a record, marked as unknown.
  EXPECT_EQ(config.Records().at("Feeder_Front1_Plain").format, kFormatUnknown);
}

TEST(ImageQualityConfiguration, TablesCarryCurvesSettingsAndLevels) {
  struct Case {
    const char* name;
    std::string quality;
    std::string format;
    std::size_t size;
    // Gives the wanted table byte for an entry from 0 to 255 and a channel: 0 red, 1 green, 2
    // blue. It is a plain function pointer, so the lambdas below cannot capture anything.
    int (*expected)(int entry, int channel);
  };
  // Some cases carry a second setting just to keep the table from being neutral, since a neutral
  // one is not stored: the 1278-character curve falls back to linear and needs gamma 2.0 to show,
  // and the gamma 0 and NaN cases need brightness 100. With crossed levels, entry 50 is below
  // black 100 and above white 10 and becomes 0, while entry 150 becomes 255. The Alpha curve
  // overwrites blue, the channel named before it.
  const Case cases[] = {
      {"gray curve inverted", EightBit("<Gray>" + Curve(Inverse) + "</Gray>"), "SingleChannel", 256,
       [](int e, int) { return 255 - e; }},
      {"indented curve text", EightBit("<Gray>\n        " + Curve(Inverse, "\n        ") + "\n      </Gray>"),
       "SingleChannel", 256, [](int e, int) { return 255 - e; }},
      {"green only, others linear", EightBit("<Red>bad</Red><Green>" + Curve(Inverse) + "</Green>"), "RGB", 768,
       [](int e, int c) { return c == 1 ? 255 - e : e; }},
      {"unknown name keeps the channel before", EightBit("<Blue>" + Curve(Identity) + "</Blue><Alpha>" +
                                                          Curve(Inverse) + "</Alpha>"),
       "RGB", 768, [](int e, int c) { return c == 2 ? 255 - e : e; }},
      {"1278 characters: linear", EightBit("<Gray>" + Curve(Inverse).substr(1) + "</Gray>") +
                                      Range("GammaCorrection", "2.0"),
       "SingleChannel", 256, [](int e, int) { return static_cast<int>(GammaTransfer(e, 128, 128, 2.0)); }},
      {"no EightBit curves: three channels with the settings",
       "<Gamma/>" + Range("Brightness", "200") + Range("Contrast", "90") + Range("GammaCorrection", "1.8"), "BGR",
       768, [](int e, int) { return static_cast<int>(GammaTransfer(e, 200, 90, 1.8)); }},
      {"black level first, then white", "<Gamma/>" + Range("WhiteLevel", "200") + Range("BlackLevel", "50"), "RGB",
       768, [](int e, int) { return e < 50 ? 0 : (e > 200 ? 255 : e); }},
      {"levels crossed: black wins below, white above",
       "<Gamma/>" + Range("WhiteLevel", "10") + Range("BlackLevel", "100"), "RGB", 768,
       [](int e, int) { return e < 100 ? 0 : 255; }},
      {"gamma 0 counts as 1.0", "<Gamma/>" + Range("GammaCorrection", "0") + Range("Brightness", "100"), "RGB", 768,
       [](int e, int) { return static_cast<int>(GammaTransfer(e, 100, 128, 1.0)); }},
      {"gamma NaN counts as 1.0", "<Gamma/>" + Range("GammaCorrection", "nan") + Range("Brightness", "100"), "RGB",
       768, [](int e, int) { return static_cast<int>(GammaTransfer(e, 100, 128, 1.0)); }},
      {"gamma in C-locale decimals", "<Gamma/>" + Range("GammaCorrection", " 2.0 "), "RGB", 768,
       [](int e, int) { return static_cast<int>(GammaTransfer(e, 128, 128, 2.0)); }},
  };
  for (const Case& c : cases) {
    ImageQualityConfiguration config;
    config.ReadImageQualityConfiguration(Settings(Stream({.id = "S", .format = c.format, .quality = c.quality})));
    const ImageQualityRecord& record = config.Records().at("Feeder_Front1_S");
    // The size is checked first, because an empty table would let the loop below pass without
    // comparing anything.
    ASSERT_EQ(record.table.size(), c.size) << c.name;
    for (std::size_t i = 0; i < record.table.size(); ++i) {
      // Channels lie one after the other, 256 entries each: index 300 is entry 44 of channel 1,
      // which the inverted green curve maps to 211.
      ASSERT_EQ(record.table[i], c.expected(static_cast<int>(i % 256), static_cast<int>(i / 256)))
          << c.name << " entry " << i;
    }
  }
}

TEST(ImageQualityConfiguration, MostSpecificKeyWins) {
  ImageQualityConfiguration config;
  const std::string inverse = EightBit("<Gray>" + Curve(Inverse) + "</Gray>");
  config.ReadImageQualityConfiguration(Settings(Stream({.id = "Color1", .quality = inverse})));
  // Records under the shorter keys, as settings of other shapes give them.
  ImageQualityMap& records = const_cast<ImageQualityMap&>(config.Records());
  // The brightness serves as a label that tells which record a lookup returned.
  records["_"].brightness = 1;
  records["Feeder"].brightness = 2;
  records["Feeder_Front1"].brightness = 3;
  records["Feeder_Front1_Color1"].brightness = 4;
  struct Case {
    const char* name;
    std::string xml;
    int brightness;  // 0: none
  };
  // The key is built from the address parts in order and stops at the first one missing: with no
  // image source the stream is ignored, and "Feeder" is found. An unknown part drops back to the
  // next shorter key, as Gray9 does to "Feeder_Front1". Without a usable address, or with text
  // that is not XML, the lookup ends at "_".
  const Case cases[] = {
      {"full address", Result("<DocumentSource>Feeder</DocumentSource><ImageSource>Front1</ImageSource>"
                              "<Stream>Color1</Stream>"),
       4},
      {"unknown stream", Result("<DocumentSource>Feeder</DocumentSource><ImageSource>Front1</ImageSource>"
                                "<Stream>Gray9</Stream>"),
       3},
      {"no stream", Result("<DocumentSource>Feeder</DocumentSource><ImageSource>Front1</ImageSource>"), 3},
      {"stream without image source", Result("<DocumentSource>Feeder</DocumentSource><Stream>Color1</Stream>"), 2},
      {"unknown source", Result("<DocumentSource>Flatbed</DocumentSource>"), 1},
      {"no address", "<Result/>", 1},
      {"not XML", "<Result", 1},
      {"empty", "", 1},
  };
  for (const Case& c : cases) {
    const ImageQualityRecord* found = config.GetConfig(c.xml);
    ASSERT_NE(found, nullptr) << c.name;
    EXPECT_EQ(found->brightness, c.brightness) << c.name;
  }
  // "_" is the last key tried. Once it is gone, a lookup without an address gives null, although
  // more specific records still exist.
  records.erase("_");
  EXPECT_EQ(config.GetConfig("<Result/>"), nullptr);
}

TEST(ImageQualityConfiguration, ReadingAgainReplacesAndBadSettingsChangeNothing) {
  ImageQualityConfiguration config;
  config.ReadImageQualityConfiguration(Settings(Stream({.id = "C", .quality = Range("Brightness", "10")})));
  config.ReadImageQualityConfiguration(Settings(Stream({.id = "C", .quality = Range("Brightness", "20")})));
  EXPECT_EQ(config.Records().at("Feeder_Front1_C").brightness, 20);
  // "<Settings/>" is well-formed but names no streams; it too must leave the earlier record in
  // place, so a read that finds nothing does not empty the map.
  for (const char* bad : {"", "<Settings", "<Settings/>", "\xff\xfe"}) {
    config.ReadImageQualityConfiguration(bad);
    ASSERT_EQ(config.Records().size(), 1u) << bad;
  }
  config.Clear();
  EXPECT_TRUE(config.Records().empty());
}

}  // namespace
}  // namespace progress_view
