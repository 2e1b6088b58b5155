// A block's result read once: the fields as the store's paths find them.
#include "modules/progress_view/result_fields.h"

#include <gtest/gtest.h>

namespace progress_view {
namespace {

// Checks ReadResultFields against small XML texts, one call per text. The first test walks a table
// and compares six fields with the expected ones, including what they hold when an element is
// missing or the text is not XML. The second looks only at pageWasCut, which depends on where the
// element stands and not on its text.
TEST(ResultFields, ReadAsTheStoresPathsReadThem) {
  struct Case {
    const char* name;
    const char* xml;
    int estimateLength, gammaApplied;
    const char *scanMode, *documentSource, *imageSource, *stream;
  };
  // An absent EstimateLength reads as -1, so it stays distinct from a length that was read as 0.
  // Numbers take their leading digits: " 12ab" gives 12, and "x" gives 0.
  const Case cases[] = {
      {"a block's result",
       "<Result><Address><ScanMode>Duplex</ScanMode><DocumentSource>Feeder</DocumentSource>"
       "<ImageSource>Front1</ImageSource><Stream>Color1</Stream></Address><EstimateLength>3300</EstimateLength>"
       "<GammaApplied>1</GammaApplied></Result>",
       3300, 1, "Duplex", "Feeder", "Front1", "Color1"},
      {"nothing asked for", "<Result><Page>1</Page></Result>", -1, 0, "", "", "", ""},
      {"texts trimmed, numbers read as the C run time does",
       "<Result><Address><ScanMode> Duplex\n</ScanMode></Address><EstimateLength> 12ab</EstimateLength>"
       "<GammaApplied>x</GammaApplied></Result>",
       12, 0, "Duplex", "", "", ""},
      {"the first match in document order",
       "<Result><Address><Stream>Gray1</Stream></Address><Address><ScanMode>Simplex</ScanMode>"
       "<Stream>Gray2</Stream></Address></Result>",
       -1, 0, "Simplex", "", "", "Gray1"},
      {"another root", "<Operation><Result><EstimateLength>5</EstimateLength></Result></Operation>", -1, 0, "", "",
       "", ""},
      {"a namespace is another name",
       "<Result xmlns=\"urn:x\"><EstimateLength>5</EstimateLength></Result>", -1, 0, "", "", "", ""},
      {"not XML", "<Result><EstimateLength>5", -1, 0, "", "", "", ""},
      {"empty", "", -1, 0, "", "", "", ""},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since all rows share the same six checks.
    SCOPED_TRACE(c.name);
    const ResultFields f = ReadResultFields(c.xml);
    EXPECT_EQ(f.estimateLength, c.estimateLength);
    EXPECT_EQ(f.gammaApplied, c.gammaApplied);
    EXPECT_EQ(f.scanMode, c.scanMode);
    EXPECT_EQ(f.documentSource, c.documentSource);
    EXPECT_EQ(f.imageSource, c.imageSource);
    EXPECT_EQ(f.stream, c.stream);
  }
}

TEST(ResultFields, ACutSideIsMarkedByItsElementWhateverItHolds) {
  EXPECT_TRUE(ReadResultFields("<Result><EstimateLength>4200</EstimateLength><PageWasCut/></Result>").pageWasCut);
  EXPECT_TRUE(ReadResultFields("<Result><PageWasCut>0</PageWasCut></Result>").pageWasCut);
  EXPECT_FALSE(ReadResultFields("<Result><EstimateLength>4200</EstimateLength></Result>").pageWasCut);
  // Only a PageWasCut directly under Result counts; the same element one level down, inside
  // Address, leaves the flag false.
  EXPECT_FALSE(ReadResultFields("<Result><Address><PageWasCut/></Address></Result>").pageWasCut);
  EXPECT_FALSE(ReadResultFields("<Result xmlns=\"urn:x\"><PageWasCut/></Result>").pageWasCut);
}

}  // namespace
}  // namespace progress_view

