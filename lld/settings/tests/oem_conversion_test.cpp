// The conversion of current settings into the OEM scan window: golden
// records for the stored description and its variants, the tone curve and
// the extra lines of an overscanned page.
#include <gtest/gtest.h>

#include <cstring>

#include "lld/settings/gamma_transfer.h"
#include "lld/settings/oem_settings.h"
#include "lld/settings/oem_settings_cache.h"
#include "lld/settings/settings_xml.h"
#include "lld/settings/tests/settings_fixture.h"
#include "platform/testing/temp_machine_root.h"

namespace lld::testing {
namespace {

// Checks how current settings become the OEM scan window, by comparing whole records and single
// fields with known results. A test adjusts the ability bytes or the description, calls Make to
// initialise a settings object, sends edited XML through SetCurrentText and reads
// GetWindowDescription. Edits build on the settings left by the previous step, so the order inside
// a test matters. The last test calls the tone curve directly, without a settings object.
const std::string kMono = "//Item[@ID='Front1']//Item[@ID='Mono1']";

// The window every conversion starts from.
OEM_ScanParameter Defaults() {
  // Starts from all zeros, so a test names just the fields in which its window departs from these
  // values.
  OEM_ScanParameter scan{};
  scan.ExtIndex = 1;
  scan.ExtSize = 2;
  scan.ExtScanParam = 0x9000;
  scan.HTPatternNo = 1;
  scan.Highlight = 255;
  scan.RExposure = scan.GExposure = scan.BExposure = 100;
  return scan;
}

// Holds the inputs of Init next to the settings cache reset. Tests that need a special scanner
// change ability_ before they call Make, because Init is where the ability record is handed over.
class OemConversion : public platform::testing::MachineRootTest {
 protected:
  void SetUp() override { ResetSettingsCacheForTesting(); }
  void TearDown() override { ResetSettingsCacheForTesting(); }

  // An initialised settings object over a description (the stored one by default).
  std::unique_ptr<CScannerSettings_TR_OEM> Make(const std::string& description = DescriptionText()) {
    // The bytes and the table are fixture members, so they outlast the settings object returned to
    // the test. A second Make in the same test would overwrite both.
    resource_ = Utf16Resource(description);
    table_ = {{{kSupportedSettingsResource, resource_}}};
    auto settings = std::make_unique<CScannerSettings_TR_OEM>(table_);
    settings->m_strProductName = "Kestrelon Duneskipper 9X";
    settings->m_strVendorName = "Kestrelon Incorporated";
    settings->m_strModelCode = "DUNE9X";
    settings->m_dwProductId = 0x04DD;
    settings->m_dwVendorId = 0xE7A2;
    settings->m_dwTopExtraLength = 200;
    // Extra lengths and the longest document are in thousandths of an inch; the overscan test
    // turns them into lines at 300 dpi.
    settings->m_dwBottomExtraLength = 180;
    settings->m_dwMaxDocumentLength = 32000;
    settings->m_dwOverscanMargin = 0;
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_TRUE(settings->Init(ability_, nvm_, "1, 0, 0, 7", "1, 0, 0, 1"));
    return settings;
  }
  static void ExpectScan(const OEM_ScanParameter& actual, const OEM_ScanParameter& expected) {
    // Compares the records byte by byte, so a field that the message below doesn't print still has
    // to match.
    EXPECT_EQ(std::memcmp(&actual, &expected, sizeof actual), 0)
        << "mode " << int(actual.ScanMode) << "/" << int(expected.ScanMode) << " method " << int(actual.ScanMethod)
        << "/" << int(expected.ScanMethod) << " pixels " << actual.PixelNum << "/" << expected.PixelNum << " lines "
        << actual.LineNum << "/" << expected.LineNum << " left " << actual.Left << "/" << expected.Left << " width "
        << actual.Width << "/" << expected.Width << " length " << actual.Length << "/" << expected.Length << " pattern "
        << int(actual.HTPatternNo) << "/" << int(expected.HTPatternNo);
  }

  OEM_ScannerAbilityEx ability_{};
  OEM_NVMData nvm_{};
  std::vector<std::uint8_t> resource_;
  std::array<XmlResource, 1> table_{};
};

TEST_F(OemConversion, TheStoredDescriptionsCurrentSettings) {
  auto settings = Make();
  const WindowDescription& window = settings->GetWindowDescription();
  OEM_ScanParameter expected = Defaults();
  expected.ScanMode = 0;
  expected.ScanMethod = 1;
  expected.BitPerPixel = 1;
  expected.XRes = expected.YRes = 300;
  // 8.5 inches at 300 dpi are 2550 pixels, and 11 inches are 3300 lines.
  expected.PixelNum = 2550;
  expected.LineNum = 3300;
  expected.Width = 2550;
  expected.Length = 3300;
  ExpectScan(window.scan_parameter, expected);
  EXPECT_EQ(WindowField(window, kWindowFlagsOffset), 0x2000u);
  // One bit per pixel: 2550 / 8 = 318.75, rounded up to 319 whole bytes.
  EXPECT_EQ(WindowField(window, kBytesPerLineOffset), 319u);
  EXPECT_EQ(WindowField(window, kLinesToDeliverOffset), 3300u);
  EXPECT_EQ(WindowField(window, kLeadingExtraLinesOffset), 0u);
  // Nothing may be left over in the rest of the record: from byte 89 on it stays zero for this
  // window.
  for (std::size_t i = 89; i < sizeof(WindowDescription); ++i) EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&window)[i], 0);
  EXPECT_TRUE(settings->IsNotContinuous());
  EXPECT_TRUE(settings->IsInitialized());
  EXPECT_EQ(settings->GetSourceID(), "Feeder");

  // Line art at threshold 128: brightness (128 + 255 - 128) / 2 = 127 on all three.
  std::uint8_t *red, *green, *blue;
  std::uint16_t size = 0;
  // Hands out pointers to the three channel tables and their length; the caller supplies no
  // buffers of its own.
  settings->GetGammaTable(&red, &green, &blue, &size, true);
  EXPECT_EQ(size, 256);
  for (int i = 0; i < 256; ++i) {
    int expectedEntry = GammaTransfer(i, 127, 128, 1.0);
    ASSERT_EQ(red[i], expectedEntry) << i;
    ASSERT_EQ(green[i], expectedEntry);
    ASSERT_EQ(blue[i], expectedEntry);
  }
  // Brightness 127 is one below the neutral 128, which already takes the top entry from 255 down
  // to 253.
  EXPECT_EQ(red[255], 253);
  std::uint16_t matrix[9];
  settings->GetMartix(matrix);
  EXPECT_EQ(matrix[0], 0x0D4);
  EXPECT_EQ(matrix[8], 0x048);
}

TEST_F(OemConversion, ColourStreamWithNeutralToneKeepsTheTableUpToTheWhiteLevel) {
  auto settings = Make();
  // The list names the colour stream alone, which is enough to move the selection away from Mono1:
  // the window changes to mode 4 with 24 bits per pixel.
  std::string client = Replace(settings->GetCurrentText(), "//Streams/List",
                               "<List><Item Name=\"Stream\" ID=\"Color1\" IsSet=\"true\"/></List>");
  ASSERT_EQ(settings->SetCurrentText(client), LLD_OK);
  const WindowDescription& window = settings->GetWindowDescription();
  OEM_ScanParameter expected = Defaults();
  expected.ScanMode = 4;
  expected.ScanMethod = 1;
  expected.BitPerPixel = 24;
  expected.XRes = expected.YRes = 300;
  expected.PixelNum = 2550;
  expected.LineNum = 3300;
  expected.Width = 2550;
  expected.Length = 3300;
  ExpectScan(window.scan_parameter, expected);
  // Three bytes for each of the 2550 pixels.
  EXPECT_EQ(WindowField(window, kBytesPerLineOffset), 7650u);
  std::uint8_t *red, *green, *blue;
  // The length is optional, and a null pointer is accepted in its place.
  settings->GetGammaTable(&red, &green, &blue, nullptr, true);
  // The colour stream's white level is 230: brighter entries become white.
  for (int i = 0; i < 256; ++i) {
    // The white level itself is kept: entry 230 stays 230 and entry 231 jumps to 255.
    int expectedEntry = i > 230 ? 255 : i;
    ASSERT_EQ(red[i], expectedEntry) << i;
    ASSERT_EQ(green[i], expectedEntry);
    ASSERT_EQ(blue[i], expectedEntry);
  }
  std::uint16_t matrix[9];
  settings->GetMartix(matrix);
  // The matrix follows the stream too: line art began with 0x0D4 in this place.
  EXPECT_EQ(matrix[0], 0x400);
  EXPECT_EQ(matrix[1], 0x000);
}

TEST_F(OemConversion, ImageSourcesChooseTheScanMethod) {
  auto settings = Make();
  struct Row {
    const char* items;
    std::uint8_t method;
  };
  // The last row leaves the front side alone selected, and the duplex steps after the loop start
  // from that state.
  const Row rows[] = {
      {"<Item Name=\"ImageSource\" Type=\"Front\" ID=\"Front1\" IsSet=\"true\"/>"
       "<Item Name=\"ImageSource\" Type=\"Back\" ID=\"Back1\" IsSet=\"true\"/>",
       4},
      {"<Item Name=\"ImageSource\" Type=\"Back\" ID=\"Back1\" IsSet=\"true\"/>", 5},
      {"<Item Name=\"ImageSource\" Type=\"Front\" ID=\"Front1\" IsSet=\"true\"/>", 1},
  };
  for (const Row& row : rows) {
    std::string client = Replace(settings->GetCurrentText(), "//ImageSources/List", std::string("<List>") + row.items + "</List>");
    ASSERT_EQ(settings->SetCurrentText(client), LLD_OK) << row.items;
    EXPECT_EQ(int{settings->GetWindowDescription().scan_parameter.ScanMethod}, row.method) << row.items;
  }
  // Duplex with a colour front and no colour stream set on the back: both
  // sides stay asked, and the scan refuses them (one window, one mode)
  // rather than dropping the back.
  std::string client = Replace(settings->GetCurrentText(), "//Streams/List",
                               "<List><Item Name=\"Stream\" ID=\"Color1\" IsSet=\"true\"/></List>");
  ASSERT_EQ(settings->SetCurrentText(client), LLD_OK);
  // With one side selected there is no back to disagree, even though the front is now in colour.
  EXPECT_FALSE(settings->BackModeDiffers());
  client = Replace(settings->GetCurrentText(), "//ImageSources/List", std::string("<List>") + rows[0].items + "</List>");
  ASSERT_EQ(settings->SetCurrentText(client), LLD_OK);
  EXPECT_EQ(int{settings->GetWindowDescription().scan_parameter.ScanMode}, 4);
  EXPECT_EQ(int{settings->GetWindowDescription().scan_parameter.ScanMethod}, 4);
  // The window can carry just one mode, here the front's 4, so the mismatch is reported through
  // this separate query.
  EXPECT_TRUE(settings->BackModeDiffers());
}

TEST_F(OemConversion, CentredFrameAndPixelBoundary) {
  std::string description = Replace(DescriptionText(), "//FeederAlignment",
                                    "<FeederAlignment><Enum><Value>Left</Value>"
                                    "<Value IsCurrent=\"true\" IsDefault=\"true\">Center</Value></Enum></FeederAlignment>");
  // Has to be set before Make, which passes the ability record to Init.
  ability_.bytes[108] = 32;  // line art in whole words of pixels
  auto settings = Make(description);
  std::string client = Replace(settings->GetCurrentText(), kMono + "/Frame",
                               "<Frame><Top>0</Top><Left>0</Left><Width>8000</Width><Length>11000</Length></Frame>");
  ASSERT_EQ(settings->SetCurrentText(client), LLD_OK);
  const OEM_ScanParameter& scan = settings->GetWindowDescription().scan_parameter;
  // The 250 thousandths of an inch on the left come to 250 * 300 / 1000 = 75 pixels.
  EXPECT_EQ(int{scan.Left}, 75);           // (8500 - 8000) / 2 thousandths at 300 dpi
  EXPECT_EQ(int{scan.PixelNum}, 2400);     // 2400 is already a multiple of 32
  // A frame that names its width alone is accepted. 8010 thousandths are 2403 pixels, and the next
  // multiple of 32 is 76 * 32 = 2432, or 304 bytes.
  client = Replace(client, kMono + "/Frame", "<Frame><Width>8010</Width></Frame>");
  ASSERT_EQ(settings->SetCurrentText(client), LLD_OK);
  EXPECT_EQ(int{settings->GetWindowDescription().scan_parameter.PixelNum}, 2432);  // 2403 rounded up
  EXPECT_EQ(WindowField(settings->GetWindowDescription(), kBytesPerLineOffset), 304u);
}

TEST_F(OemConversion, BitDepthReductions) {
  // Two patterns make Halftone0 and Halftone1 valid and Halftone3 an error.
  ability_.bytes[106] = 2;  // halftone patterns
  auto settings = Make();
  struct Row {
    const char* reduction;
    bool ok;
    std::uint8_t mode, pattern;
  };
  // Pattern numbers start at 1, so Halftone1 gives 2. Error diffusion takes the number after the
  // last pattern, here 3, and a threshold keeps the default 1 with mode 0.
  const Row rows[] = {{"Threshold", true, 0, 1}, {"Halftone0", true, 1, 1}, {"Halftone1", true, 1, 2},
                      {"ErrorDiffusion", true, 1, 3}, {"Halftone3", false, 0, 0}, {"Sparkle", false, 0, 0}};
  for (const Row& row : rows) {
    // A copy, not a reference: the settings object rewrites its window in place, and a reference
    // would compare the window with itself.
    const WindowDescription before = settings->GetWindowDescription();
    std::string current = Replace(settings->GetCurrentText(), kMono + "//BitDepthReductions",
                                  std::string("<BitDepthReductions><Enum><Value IsCurrent=\"true\">") + row.reduction +
                                      "</Value></Enum></BitDepthReductions>");
    // Calls the conversion directly and expects a plain yes or no, without the status codes of
    // SetCurrentText.
    EXPECT_EQ(settings->ConvertXmlToSettings(current), row.ok) << row.reduction;
    const OEM_ScanParameter& scan = settings->GetWindowDescription().scan_parameter;
    if (!row.ok) {
      // A refused reduction must leave the previous window whole, with no field half converted.
      EXPECT_EQ(std::memcmp(&before, &settings->GetWindowDescription(), sizeof before), 0);
      continue;
    }
    EXPECT_EQ(int{scan.ScanMode}, row.mode) << row.reduction;
    EXPECT_EQ(int{scan.HTPatternNo}, row.pattern) << row.reduction;
  }
}

TEST_F(OemConversion, OverscanAddsExtraLinesUpToTheLongestPage) {
  ability_.bytes[118] = 0x80;                 // the scanner takes extra lines
  std::uint16_t base = 1000;
  // Copies the 16-bit number in the machine's own byte order, with no need for the offset to be
  // aligned.
  std::memcpy(ability_.bytes + 88, &base, 2);  // thousandths of an inch
  auto settings = Make();
  std::string client = Replace(settings->GetCurrentText(), kMono + "/Frame",
                               "<Frame><Top OverScan=\"On\">0</Top><Left>0</Left><Width>8500</Width>"
                               "<Length OverScan=\"On\">11000</Length></Frame>");
  ASSERT_EQ(settings->SetCurrentText(client), LLD_OK);
  const WindowDescription& window = settings->GetWindowDescription();
  // The plain page had 0x2000; asking for overscan at both the top and the length adds the two
  // lowest bits.
  EXPECT_EQ(WindowField(window, kWindowFlagsOffset), 0x2003u);
  EXPECT_EQ(WindowField(window, kLeadingExtraLinesOffset), 60u);   // 200 thousandths at 300 dpi
  EXPECT_EQ(WindowField(window, kTrailingExtraLinesOffset), 54u);  // 180
  // 3300 lines of page plus 60 before and 54 after make 3414, and the scan window's own line count
  // must agree.
  EXPECT_EQ(WindowField(window, kLinesToDeliverOffset), 3414u);
  EXPECT_EQ(int{window.scan_parameter.LineNum}, 3414);
  // A page already at the longest length gains nothing beyond it.
  client = Replace(client, kMono + "/Frame",
                   "<Frame><Top OverScan=\"On\">0</Top><Length OverScan=\"On\">32000</Length></Frame>");
  ASSERT_EQ(settings->SetCurrentText(client), LLD_OK);
  // 32000 thousandths are 9600 lines at 300 dpi, the same as m_dwMaxDocumentLength. Adding 60 and
  // 54 would give 9714, so the total is cut.
  EXPECT_EQ(WindowField(settings->GetWindowDescription(), kLinesToDeliverOffset), 9600u);
}

TEST_F(OemConversion, TwoSourcesPutTheFeederFirst) {
  // A flatbed ahead of the feeder, both selected.
  common::XmlDocPtr doc = sx::Parse(DescriptionText());
  xmlNode* feeder = sx::SelectFirst(doc.get(), nullptr, "//Item[@ID='Feeder']");
  // A recursive copy, so the flatbed brings along the feeder's streams and its IsSet mark. It
  // belongs to the document for freeing once it is linked in as the previous sibling.
  xmlNode* flatbed = xmlDocCopyNode(feeder, doc.get(), 1);
  sx::SetAttr(flatbed, "ID", "Flatbed");
  sx::SetAttr(flatbed, "Type", "Flatbed");
  xmlAddPrevSibling(feeder, flatbed);
  auto settings = Make(*sx::Serialize(doc.get()));
  EXPECT_TRUE(settings->SecondSourceConverted());
  // The flatbed comes first in the document, yet source 0 is the feeder.
  EXPECT_EQ(settings->GetSourceID(), "Feeder");
  EXPECT_EQ(int{settings->GetWindowDescription().scan_parameter.ScanMethod}, 1);
  // Switches which converted window the getters return; no new settings are sent for it.
  settings->SetActiveSource(1);
  EXPECT_EQ(settings->GetSourceID(), "Flatbed");
  EXPECT_EQ(int{settings->GetWindowDescription().scan_parameter.ScanMethod}, 0);
  EXPECT_EQ(WindowField(settings->GetWindowDescription(), kWindowFlagsOffset), 0u);  // no length detection on glass
}

TEST(GammaTransferCurve, KnownPoints) {
  // Brightness 128, contrast 128 and gamma 1.0 are the neutral point, where each entry maps to
  // itself.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(GammaTransfer(i, 128, 128, 1.0), i) << i;
  struct Row {
    int entry, brightness, contrast;
    double gamma;
    int result;
  };
  // Gamma lifts the middle: 64 at gamma 2.0 fits 255 * sqrt(64 / 255) = 127.7, cut to 127. A gamma
  // of 0 leaves the entry as it is, and results stay within 0 to 255 even with every control at
  // its strongest.
  const Row rows[] = {{255, 127, 128, 1.0, 253}, {200, 0, 128, 1.0, 0},   {0, 255, 128, 1.0, 253},
                      {128, 128, 255, 1.0, 177}, {100, 128, 255, 1.0, 0}, {64, 128, 128, 2.0, 127},
                      {64, 128, 128, 0.0, 64},   {255, 255, 255, 4.0, 255}};
  for (const Row& row : rows) {
    EXPECT_EQ(GammaTransfer(row.entry, row.brightness, row.contrast, row.gamma), row.result)
        << row.entry << " " << row.brightness << " " << row.contrast << " " << row.gamma;
  }
}

}  // namespace
}  // namespace lld::testing
