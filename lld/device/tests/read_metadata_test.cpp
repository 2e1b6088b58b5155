// Read with the real block metadata on the fake OEM library: every chunk's
// document follows the job through a duplex page and an empty side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lld/device/tests/scan_fixture.h"
#include "lld/settings/tests/settings_fixture.h"

namespace lld::testing {
namespace {

constexpr std::uint8_t kDuplex = 4;
constexpr std::uint32_t kLine = 100;

class MetadataDevice : public ScanDevice {
 protected:
  bool BuildBlockMetadata(const WindowDescription& window, std::uint32_t dwLines, bool bEndOfImage,
                          platform::BSTR* pstrMetaData, const std::string& strSourceID) override {
    return GenerateMetaData(window, dwLines, bEndOfImage, pstrMetaData, strSourceID);
  }
};

class ReadMetadata : public ScanFixture {
 protected:
  // A locked device whose settings scan both sides, with the test window.
  void OpenDuplex(MetadataDevice& device, std::uint32_t flags = 0) {
    ASSERT_EQ(device.OpenScanner(), LLD_OK);
    ASSERT_EQ(Lock(device, {0}), LLD_OK);
    std::string client = Replace(device.Settings().GetCurrentText(), "//Item[@ID='Front1']/..",
                                 "<List><Item Name=\"ImageSource\" Type=\"Front\" ID=\"Front1\" IsSet=\"true\"/>"
                                 "<Item Name=\"ImageSource\" Type=\"Back\" ID=\"Back1\" IsSet=\"true\"/></List>");
    ASSERT_EQ(device.Settings().SetCurrentText(client), LLD_OK);
    device.UseWindow(Window(kDuplex, kLine, 25, flags));
  }

  // "<Page> <Image> <Side> <ImageSource> <LineOffset> <NumberOfLines> <Length>" of a chunk.
  static std::string Summary(const Chunk& chunk) {
    std::string summary;
    for (const char* path : {"Address/Page", "Address/Image", "Address/Side", "Address/ImageSource",
                             "Address/LineOffset", "Address/NumberOfLines", "ImageDimensions/Length"}) {
      if (!summary.empty()) summary += " ";
      summary += TextAt(chunk.meta, std::string("/Result/") + path).value_or("?");
    }
    return summary;
  }
};

TEST_F(ReadMetadata, DuplexPageChunkByChunk) {
  WriteScript("Sides 25\n");
  MetadataDevice device;
  OpenDuplex(device);
  const std::vector<Chunk> chunks = ReadJob(device, 10 * kLine);
  ASSERT_EQ(chunks.size(), 6u);
  std::vector<std::string> summaries;
  for (const Chunk& chunk : chunks) {
    EXPECT_EQ(chunk.result, LLD_OK);
    EXPECT_EQ(TextAt(chunk.meta, "/Result/Address/ScanMode"), "Duplex");
    EXPECT_EQ(TextAt(chunk.meta, "/Result/Format/BytesPerLine"), "100");
    summaries.push_back(Summary(chunk));
  }
  EXPECT_EQ(summaries, (std::vector<std::string>{
                           "1 1 Front Front1 0 10 0", "1 1 Front Front1 10 10 0", "1 1 Front Front1 20 5 25",
                           "1 2 Back Back1 0 10 0", "1 2 Back Back1 10 10 0", "1 2 Back Back1 20 5 25"}));
}

TEST_F(ReadMetadata, EmptyRearSideIsMarkedBlank) {
  WriteScript("Sides 25 0\n");
  MetadataDevice device;
  OpenDuplex(device, kOverscanTop);
  const std::vector<Chunk> chunks = ReadJob(device, 10 * kLine);
  ASSERT_FALSE(chunks.empty());
  const Chunk& last = chunks.back();
  EXPECT_EQ(last.result, 69u);
  EXPECT_EQ(Summary(last), "1 2 Back Back1 0 0 0");
  EXPECT_NE(last.meta.find("</EstimateLength><PageWasBlank/></Result>"), std::string::npos) << last.meta;
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].meta.find("PageWasBlank"), std::string::npos) << i;
  }
}

// A side the library says filled the scan while its sheet went on carries
// the cut mark on its last chunk alone; the other side of the sheet, which
// the library says ended inside, carries none.
TEST_F(ReadMetadata, OnlyTheLastChunkOfASideTheLibraryCutSaysSo) {
  WriteScript("Sides 25\nPageEnd 0 1\n");
  MetadataDevice device;
  OpenDuplex(device);
  const std::vector<Chunk> chunks = ReadJob(device, 10 * kLine);
  ASSERT_EQ(chunks.size(), 6u);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].meta.find("PageWasCut") != std::string::npos, i == 5) << i << ": " << chunks[i].meta;
  }
  EXPECT_NE(chunks[5].meta.find("</EstimateLength><PageWasCut/></Result>"), std::string::npos) << chunks[5].meta;
}

}  // namespace
}  // namespace lld::testing
