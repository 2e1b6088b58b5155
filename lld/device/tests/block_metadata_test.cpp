// The device object's block metadata over its own settings, on the fake OEM
// library: the fields of chunks inside, at the end of and on the rear of a page.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "lld/device/tests/device_fixture.h"
#include "lld/settings/tests/settings_fixture.h"

namespace lld {
namespace {

using testing::Replace;
using testing::TextAt;

// Runs the device object's metadata call on an opened fake scanner and checks the text for blocks
// at different places of a page. MetaDevice opens up the job counters, which the tests set by hand
// in place of a scan. Change edits the device's current settings through their own text interface,
// and Generate asks for a block with the window and source those settings give. The order is to
// change the settings, set the counters and then generate; counters keep their values from one
// call to the next on the same device.
class MetaDevice : public testing::TestDevice {
 public:
  // Hands out the device's own state and not a copy, so what a test writes here is what the next
  // GenerateMetaData reads.
  ScanJobState& Job() { return m_job; }
};

const std::string kFront = "//Item[@ID='Front1']";
// Replaces a whole stream list, so the stream it names is the one set.
const std::string kColorStreams = "<List><Item Name=\"Stream\" ID=\"Color1\" IsSet=\"true\"/></List>";
const std::string kGrayStreams = "<List><Item Name=\"Stream\" ID=\"Gray1\" IsSet=\"true\"/></List>";
// Neither item names its streams; the rear test still expects Mono2, so that stream comes from the
// settings object and not from this fragment.
const std::string kDuplexSources =
    "<List><Item Name=\"ImageSource\" Type=\"Front\" ID=\"Front1\" IsSet=\"true\"/>"
    "<Item Name=\"ImageSource\" Type=\"Back\" ID=\"Back1\" IsSet=\"true\"/></List>";

// The fields of a result document, by path below /Result.
using Fields = std::map<std::string, std::string>;

class BlockMetadata : public testing::DeviceFixture {
 protected:
  // The base goes first because opening relies on what it sets up. A failed ASSERT in SetUp makes
  // GoogleTest skip the test body, so no test runs on an unopened device_.
  void SetUp() override {
    DeviceFixture::SetUp();
    ASSERT_EQ(device_.OpenScanner(), LLD_OK);
  }

  // Replaces a part of the device's current settings, as a client would.
  void Change(const std::string& xpath, const std::string& fragment) {
    // Takes the whole current text, swaps the part that the XPath selects and sends everything
    // back, so successive changes add up.
    std::string client = Replace(device_.Settings().GetCurrentText(), xpath, fragment);
    LLDError result = device_.Settings().SetCurrentText(client);
    // An adjusted value is accepted too, since a fragment may leave out parts that the settings
    // complete. A failure here leaves this helper only; the calling test goes on.
    ASSERT_TRUE(result == LLD_OK || result == LLD_ERR_VALUE_ADJUSTED) << result;
  }

  // The metadata of a block with the settings' window; nullopt on failure.
  std::optional<std::string> Generate(std::uint32_t lines, bool endOfSide) {
    platform::Bstr meta;
    bool ok = device_.GenerateMetaData(device_.Settings().GetWindowDescription(), lines, endOfSide, meta.put(),
                                       device_.Settings().GetSourceID());
    // A text is handed out exactly when the call succeeds, which is checked for every block
    // generated through here.
    EXPECT_EQ(ok, !meta.is_null());
    if (!ok) return std::nullopt;
    return meta.to_utf8();
  }

  static void ExpectFields(const std::string& xml, const Fields& fields) {
    for (const auto& [path, value] : fields) {
      // An absent element turns into a visible word, so the failure message tells it from an empty
      // one.
      EXPECT_EQ(TextAt(xml, "/Result/" + path).value_or("<missing>"), value) << path;
    }
  }

  MetaDevice device_;
};

TEST_F(BlockMetadata, SimplexColourChunkInsideAPage) {
  Change(kFront + "//Streams/List", kColorStreams);
  ScanJobState& job = device_.Job();
  job.dwPageNumber = 2;
  job.dwImageNumber = 2;
  job.dwFrontLines = 250;  // this block's 100 lines included
  std::optional<std::string> xml = Generate(100, false);
  ASSERT_TRUE(xml);
  // Width follows from the line: 7650 * 8 / 24 = 2550 pixels, which is 8.5 inches at 300 dpi, and
  // 3300 lines are 11 inches. Length is 0 because the side has not ended.
  ExpectFields(*xml, {
                         {"Address/Page", "2"},
                         {"Address/Image", "2"},
                         {"Address/Side", "Front"},
                         {"Address/ScanMode", "Simplex"},
                         {"Address/OverScan", "Off"},
                         {"Address/LineOffset", "150"},
                         {"Address/NumberOfLines", "100"},
                         {"Address/DocumentSource", "Feeder"},
                         {"Address/ImageSource", "Front1"},
                         {"Address/Stream", "Color1"},
                         {"Address/ImageFromTheStream", "2"},
                         {"Address/ScannerInterface", "USB"},
                         {"Address/USB_VID", "E7A2"},
                         {"Address/USB_PID", "04DD"},
                         {"Address/USB_MI", "00"},
                         {"Format/Pixels", "RGB"},
                         {"Format/Interleave", "Pixel"},
                         {"Format/Alignment", "1"},
                         {"Format/Compression", "None"},
                         {"Format/LineOrder", "TopDown"},
                         {"Format/PixelOrder", "LeftRight"},
                         {"Format/PixelGender", "BlackIsZero"},
                         {"Format/BitOrder", "MSBFirst"},
                         {"Format/BytesPerLine", "7650"},
                         {"Format/BitsPerPixel", "24"},
                         {"ImageDimensions/Top", "0"},
                         {"ImageDimensions/Left", "0"},
                         {"ImageDimensions/Width", "2550"},
                         {"ImageDimensions/Length", "0"},
                         {"Resolutions/X", "300"},
                         {"Resolutions/Y", "300"},
                         {"EstimateLength", "3300"},
                     });
  EXPECT_FALSE(TextAt(*xml, "/Result/PageWasBlank"));
  // The library applied the tone: the reader must not again.
  EXPECT_EQ(TextAt(*xml, "/Result/GammaApplied"), "1");
}

TEST_F(BlockMetadata, WholeTextOfAMonochromeFirstChunk) {
  // Equal to the block's own lines, which makes this the side's first block, at offset 0.
  device_.Job().dwFrontLines = 60;
  std::optional<std::string> xml = Generate(60, false);
  ASSERT_TRUE(xml);
  // Lines fill whole bytes: 2550 one-bit pixels need 318.75 bytes, so a line has 319 and the width
  // is given as 319 * 8 = 2552. Comparing the whole text also fixes the order of the elements and
  // shows that a one-bit block without a blank or cut side adds nothing after EstimateLength.
  EXPECT_EQ(*xml,
            "<Result><Address><Page>1</Page><Image>1</Image><Side>Front</Side><ScanMode>Simplex</ScanMode>"
            "<OverScan>Off</OverScan><LineOffset>0</LineOffset><NumberOfLines>60</NumberOfLines>"
            "<DocumentSource>Feeder</DocumentSource><ImageSource>Front1</ImageSource><Stream>Mono1</Stream>"
            "<ImageFromTheStream>1</ImageFromTheStream><ScannerInterface>USB</ScannerInterface>"
            "<USB_VID>E7A2</USB_VID><USB_PID>04DD</USB_PID><USB_MI>00</USB_MI></Address>"
            "<Format><Pixels>SingleChannel</Pixels><Interleave>Pixel</Interleave><Alignment>1</Alignment>"
            "<Compression>None</Compression><LineOrder>TopDown</LineOrder><PixelOrder>LeftRight</PixelOrder>"
            "<PixelGender>WhiteIsZero</PixelGender><BitOrder>MSBFirst</BitOrder><BytesPerLine>319</BytesPerLine>"
            "<BitsPerPixel>1</BitsPerPixel></Format>"
            "<ImageDimensions><Top>0</Top><Left>0</Left><Width>2552</Width><Length>0</Length></ImageDimensions>"
            "<Resolutions><X>300</X><Y>300</Y></Resolutions><EstimateLength>3300</EstimateLength></Result>");
}

TEST_F(BlockMetadata, LastChunkOfASideGivesItsLength) {
  struct Case {
    bool trim;
    bool end;
    std::uint32_t content;
    const char* length;
  };
  const Case cases[] = {
      {false, true, 0, "3300"},     // the side's lines
      {true, true, 3012, "3300"},   // the lines delivered, never the content found
      {true, false, 3012, "0"},     // inside the side nothing is known yet
      {false, false, 0, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.trim) + " " + std::to_string(c.end));
    ScanJobState& job = device_.Job();
    job.bTrimActive = c.trim;
    job.dwFrontLines = 3300;
    // At 3012 this differs from the 3300 lines delivered, so a Length taken from the content would
    // show.
    job.dwFrontContentLines = c.content;
    std::optional<std::string> xml = Generate(48, c.end);
    ASSERT_TRUE(xml);
    // The offset is 3300 - 48 = 3252 in every case: trimming and the end of the side do not move
    // the block.
    ExpectFields(*xml, {{"ImageDimensions/Length", c.length}, {"Address/LineOffset", "3252"}});
  }
}

TEST_F(BlockMetadata, RearChunkOfADuplexPage) {
  // Steps up from the front item to the list that holds it, since a rear side has to be added
  // beside the front one.
  Change(kFront + "/..", kDuplexSources);
  // Stops the test here if the settings did not take up both sides, as the fields below would then
  // fail for another reason.
  ASSERT_EQ(int{device_.Settings().GetWindowDescription().scan_parameter.ScanMethod}, 4);
  ScanJobState& job = device_.Job();
  job.dwPageNumber = 1;
  job.dwImageNumber = 2;
  job.bRearSide = true;
  // The front's count is still that of the finished side. An offset taken from it would be 3300 -
  // 120 = 3180, and not the rear's 120 - 120 = 0.
  job.dwFrontLines = 3300;
  job.dwRearLines = 120;
  job.bTrimActive = true;
  job.dwFrontContentLines = 3300;
  // With trimming active, 90 lines of content stand against 120 delivered, and Length must give
  // the delivered ones.
  job.dwRearContentLines = 90;
  std::optional<std::string> xml = Generate(120, true);
  ASSERT_TRUE(xml);
  ExpectFields(*xml, {
                         {"Address/Side", "Back"},
                         {"Address/ScanMode", "Duplex"},
                         {"Address/Page", "1"},
                         {"Address/Image", "2"},
                         {"Address/ImageSource", "Back1"},
                         {"Address/Stream", "Mono2"},
                         {"Address/LineOffset", "0"},
                         {"ImageDimensions/Length", "120"},  // the rear side's own delivered lines
                     });
}

TEST_F(BlockMetadata, EmptySideCarriesPageWasBlankLast) {
  struct Case {
    std::uint32_t sideLines;
    std::uint32_t lines;
    bool end;
    bool blank;
  };
  // Blank takes both the end of the side and no lines on it at all; a last block without lines is
  // not enough when 500 came before.
  const Case cases[] = {
      {0, 0, true, true},
      {0, 0, false, false},    // nothing yet, but the side goes on
      {500, 0, true, false},   // the side had lines before its end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sideLines) + " " + std::to_string(c.end));
    device_.Job().dwFrontLines = c.sideLines;
    std::optional<std::string> xml = Generate(c.lines, c.end);
    ASSERT_TRUE(xml);
    // The mark has to stand directly after EstimateLength and close the document. The default
    // stream is one-bit, so no GammaApplied comes between them.
    EXPECT_EQ(xml->find("<EstimateLength>3300</EstimateLength><PageWasBlank/></Result>") != std::string::npos,
              c.blank)
        << *xml;
  }
}

// Only a side's last block says it was cut, and only when its sheet went on
// past the window; the blocks around it are made from a kept text, which
// never carries the mark on, nor leaves it out.
TEST_F(BlockMetadata, ACutSideCarriesPageWasCutOnItsLastBlockAlone) {
  struct Case {
    bool filled;
    bool end;
    bool cut;
  };
  // The cases run in this order on one device, as blocks of successive sides. The mark must appear
  // on the fifth block, though the fourth was plain, and be gone again on the sixth.
  const Case cases[] = {
      {false, false, false}, {false, false, false}, {false, true, false},  // a sheet that ended inside
      {false, false, false}, {true, true, true},                           // one that went on
      {false, false, false}, {false, false, false},                        // the next side's blocks
  };
  // Stays the same for all the blocks, so they share the offset 3300 - 48 = 3252 and differ only
  // in the two flags.
  device_.Job().dwFrontLines = 3300;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    device_.Job().bSideFilledFrame = cases[i].filled;
    std::optional<std::string> xml = Generate(48, cases[i].end);
    ASSERT_TRUE(xml);
    EXPECT_EQ(xml->find("<EstimateLength>3300</EstimateLength><PageWasCut/></Result>") != std::string::npos,
              cases[i].cut)
        << *xml;
    // Catches a mark at any other place in the text, which the search for the exact ending would
    // miss.
    EXPECT_EQ(xml->find("PageWasCut") != std::string::npos, cases[i].cut) << *xml;
  }
}

TEST_F(BlockMetadata, SingleChannelLeavesTheInterleave) {
  Change(kFront + "//Streams/List", kGrayStreams);
  device_.Job().dwFrontLines = 10;
  std::optional<std::string> xml = Generate(10, false);
  ASSERT_TRUE(xml);
  // At 8 bits a pixel is one byte, so 2550 bytes a line give a width of 2550. Interleave keeps its
  // value though a single channel has nothing to interleave.
  ExpectFields(*xml, {{"Format/Pixels", "SingleChannel"},
                      {"Format/Interleave", "Pixel"},
                      {"Format/BitsPerPixel", "8"},
                      {"Format/BytesPerLine", "2550"},
                      {"ImageDimensions/Width", "2550"},
                      {"Address/Stream", "Gray1"}});
}

TEST_F(BlockMetadata, FrameEdgesInPixelsOfTheResolution) {
  const std::string mono = kFront + "//Item[@ID='Mono1']";
  // Made before the window is read below, because the expected pixels depend on the new
  // resolution.
  Change(mono + "/Resolutions", "<Resolutions><Enum><Value IsCurrent=\"true\">200</Value></Enum></Resolutions>");
  Change(mono + "/Frame", "<Frame><Top>555</Top><Left>1000</Left><Width>6000</Width><Length>9000</Length></Frame>");
  const WindowDescription& window = device_.Settings().GetWindowDescription();
  // Without this resolution the pixel values below would not hold, so a refused change stops the
  // test here.
  ASSERT_EQ(int{window.scan_parameter.XRes}, 200);
  device_.Job().dwFrontLines = 10;
  std::optional<std::string> xml = Generate(10, false);
  ASSERT_TRUE(xml);
  // Left is 1000 * 200 / 1000 = 200; at the former 300 dpi it would be 300.
  ExpectFields(*xml, {{"ImageDimensions/Left", "200"},
                      {"ImageDimensions/Top", "111"},  // 555 * 200 / 1000 = 111
                      {"Resolutions/X", "200"},
                      {"Resolutions/Y", "200"}});
}

TEST_F(BlockMetadata, OverScanNeedsTheScannersAbility) {
  // A copy, so the flag set on it stays out of the device's own settings.
  WindowDescription window = device_.Settings().GetWindowDescription();
  // Adds the flag to those already in the window instead of replacing them.
  SetWindowField(window, kWindowFlagsOffset, WindowField(window, kWindowFlagsOffset) | kOverscanTop);
  device_.Job().dwFrontLines = 10;
  platform::Bstr meta;
  // Called directly because Generate passes the settings' own window, which lacks the flag.
  ASSERT_TRUE(device_.GenerateMetaData(window, 10, false, meta.put(), "Feeder"));
  // The fake scanner does not announce overscan.
  EXPECT_EQ(TextAt(meta.to_utf8().value_or(""), "/Result/Address/OverScan"), "Off");
}

TEST_F(BlockMetadata, NoCurrentSettingsFailsWithNothingHandedOut) {
  MetaDevice closed;  // never opened: its settings were never read
  // Never read through, only compared: a value other than null shows that the failing call itself
  // clears the caller's pointer.
  platform::BSTR meta = reinterpret_cast<platform::BSTR>(&closed);  // anything but null
  EXPECT_FALSE(closed.GenerateMetaData(WindowDescription{}, 0, false, &meta, "Feeder"));
  EXPECT_EQ(meta, nullptr);
  // A caller without a place for the result gets false too, not a write through null.
  EXPECT_FALSE(closed.GenerateMetaData(WindowDescription{}, 0, false, nullptr, "Feeder"));
}

TEST_F(BlockMetadata, UnknownSourceFails) {
  // Covers the 10 lines asked for, so the unknown source is the one thing wrong.
  device_.Job().dwFrontLines = 10;
  platform::Bstr meta;
  EXPECT_FALSE(device_.GenerateMetaData(device_.Settings().GetWindowDescription(), 10, false, meta.put(), "Flatbed"));
  EXPECT_TRUE(meta.is_null());
}

}  // namespace
}  // namespace lld
