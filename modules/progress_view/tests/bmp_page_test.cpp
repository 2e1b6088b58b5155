/*
 * Feeds hand-made raster blocks to BmpPageWriter and checks the BMP files and the callback calls
 * that come out. A recording callback hands the writer streams held in memory and notes
 * dimensions, progress and side ends in the order they arrive. Each test builds its blocks and
 * their data, writes them in page order, then parses the streams' bytes back into header fields,
 * palette and pixels. Because a stream is parsed after the last write, the header must by then
 * agree with everything written to it.
 */
#include "modules/progress_view/bmp_page.h"

#include "modules/progress_view/prgsview_interfaces.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace progress_view {
namespace {

// A stream in memory with one position for all writes. It can go back to the start and write over
// what is there, as a file can, so a header may be renewed once more lines have come.
class MemoryStream final : public PageStream {
 public:
  void Write(std::span<const std::uint8_t> bytes) override {
    // Grows only when the write passes the end. Writing 54 bytes at the start of a 354-byte stream
    // leaves it 354 bytes long, with the position at 54 and the pixels untouched.
    if (bytes_.size() < at_ + bytes.size()) bytes_.resize(at_ + bytes.size());
    std::memcpy(bytes_.data() + at_, bytes.data(), bytes.size());
    at_ += bytes.size();
  }
  void SeekToStart() override { at_ = 0; }
  void SeekToEnd() override { at_ = bytes_.size(); }
  std::vector<std::uint8_t> bytes_;

 private:
  std::size_t at_ = 0;
};

// One callback record; for a side's end, `lines` is -1 and `end` holds the facts instead of the
// boundary level.
struct Progress {
  int page, side, lines, offset, end;
};

// Keeps what the writer reports, for the tests to compare. Side ends share one list with the
// progress so that their order against each other can be checked.
class RecordingCallback final : public PageCallback {
 public:
  // Four of the eight values are kept, so in `dimensions` index 1 is the height and index 3 the
  // bytes per line.
  void SetPageDimensions(std::int32_t width, std::int32_t height, std::int32_t, std::int32_t, std::int32_t,
                         std::int32_t bpp, std::int32_t bytesPerLine, std::int32_t) override {
    dimensions.push_back({width, height, bpp, bytesPerLine});
  }
  PageStreams GetPageStreams() override {
    // Each call makes a new pair, so the size of `pages` tells how often the writer asked for
    // streams. The shared pointers kept here let a test read a page after the writer has let go of
    // it.
    pages.push_back({std::make_shared<MemoryStream>(), std::make_shared<MemoryStream>()});
    return {pages.back().front, pages.back().back};
  }
  void SendProgress(std::int32_t page, std::int32_t side, std::int32_t lines, std::int32_t offset,
                    std::int32_t end) override {
    progress.push_back({page, side, lines, offset, end});
  }
  // Recorded among the progress, as a line count of -1 with the facts last.
  void SideEnded(std::int32_t page, std::int32_t side, std::int32_t facts) override {
    progress.push_back({page, side, -1, 0, facts});
  }
  struct Streams {
    std::shared_ptr<MemoryStream> front, back;
  };
  std::vector<std::array<int, 4>> dimensions;
  std::vector<Streams> pages;
  std::vector<Progress> progress;
};

// The fields a viewer reads back.
struct Bmp {
  std::uint32_t fileSize, offset, width, imageSize, xppm, yppm;
  std::int32_t height;
  std::uint16_t bpp;
  std::vector<std::uint8_t> palette, pixels;
};

// BMP numbers are little-endian. The top byte is made unsigned before its shift, since 0x80 or
// more shifted by 24 would not fit an int.
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Reads the 14-byte file header and the 40-byte info header behind it, 54 bytes together. A
// shorter stream fails the test and gives a zeroed Bmp, so the reads below stay within the data.
Bmp ReadBmp(const std::vector<std::uint8_t>& b) {
  Bmp bmp{};
  EXPECT_GE(b.size(), 54u);
  if (b.size() < 54) return bmp;
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(U32(b, 14), 40u);
  bmp.fileSize = U32(b, 2);
  bmp.offset = U32(b, 10);
  bmp.width = U32(b, 18);
  bmp.height = static_cast<std::int32_t>(U32(b, 22));
  bmp.bpp = static_cast<std::uint16_t>(b[28] | (b[29] << 8));
  bmp.imageSize = U32(b, 34);
  bmp.xppm = U32(b, 38);
  bmp.yppm = U32(b, 42);
  // Holds only if the size in the header counts all blocks written so far, not just the first.
  EXPECT_EQ(bmp.fileSize, b.size());
  // The palette is what lies between the headers and the pixel offset: 1078 - 54 = 1024 bytes for
  // 8-bit grey, 8 for one bit and none for 24-bit.
  bmp.palette.assign(b.begin() + 54, b.begin() + bmp.offset);
  bmp.pixels.assign(b.begin() + bmp.offset, b.end());
  EXPECT_EQ(bmp.pixels.size(), bmp.imageSize);
  return bmp;
}

// A block for one side. The line length is rounded up to whole bytes: 1700 pixels of one bit take
// (1700 + 7) / 8 = 213. The two resolutions differ so that swapping them would show.
BlockFields Block(int width, int bpp, int lines, int offset = 0, int alignment = 1) {
  BlockFields f;
  f.pixelFormat = bpp == 24 ? kFormatBGR : kFormatSingleChannel;
  f.alignment = alignment;
  f.width = width;
  f.bitsPerPixel = bpp;
  f.bytesPerLine = (width * bpp + 7) / 8;
  f.numberOfLines = lines;
  f.lineOffset = offset;
  f.xResolution = 300;
  f.yResolution = 200;
  f.resultXml = "<Result><EstimateLength>3300</EstimateLength></Result>";
  return f;
}

// Sized by numberOfLines, which is 0 in the blocks that hold both sides; those tests build their
// own data.
std::vector<std::uint8_t> Data(const BlockFields& f, std::uint8_t fill = 0x11) {
  return std::vector<std::uint8_t>(static_cast<std::size_t>(f.bytesPerLine) * f.numberOfLines, fill);
}

TEST(BmpPage, RowsHeadersAndPalettes) {
  struct Case {
    const char* name;
    int width, bpp;
    std::uint32_t rowSize, offset;
    std::vector<std::uint8_t> palette;
  };
  std::vector<std::uint8_t> grey(1024);
  // Blue, green and red of entry i are all i; the fourth byte of each entry stays 0.
  for (int i = 0; i < 256; ++i) grey[4 * i] = grey[4 * i + 1] = grey[4 * i + 2] = static_cast<std::uint8_t>(i);
  // Rows are padded to a multiple of four bytes: 1701 * 3 = 5103 becomes 5104, 1700 * 3 = 5100
  // stays, 1701 becomes 1704 and 213 becomes 216. The pixel offset is 54 plus the palette.
  const Case cases[] = {
      {"24-bit 1701 px pads one byte", 1701, 24, 5104, 54, {}},
      {"24-bit 1700 px unpadded", 1700, 24, 5100, 54, {}},
      {"8-bit grey", 1701, 8, 1704, 1078, grey},
      {"1-bit BlackIsZero", 1700, 1, 216, 62, {0, 0, 0, 0, 255, 255, 255, 0}},
  };
  for (const Case& c : cases) {
    RecordingCallback callback;
    ImageQualityConfiguration quality;
    BmpPageWriter writer(&callback, quality);
    BlockFields first = Block(c.width, c.bpp, 100, 0);
    BlockFields second = Block(c.width, c.bpp, 50, 100);
    auto a = Data(first), b = Data(second);
    writer.WriteImageItem(first, a);
    writer.WriteImageItem(second, b);
    ASSERT_EQ(callback.pages.size(), 1u) << c.name;
    Bmp bmp = ReadBmp(callback.pages[0].front->bytes_);
    EXPECT_EQ(writer.RowSize(), c.rowSize) << c.name;
    EXPECT_EQ(bmp.offset, c.offset) << c.name;
    EXPECT_EQ(bmp.width, static_cast<std::uint32_t>(c.width)) << c.name;
    // A negative height marks a BMP whose rows run from the top down, the order in which the lines
    // arrive.
    EXPECT_EQ(bmp.height, -150) << c.name;
    EXPECT_EQ(bmp.imageSize, 150 * c.rowSize) << c.name;
    EXPECT_EQ(bmp.bpp, c.bpp) << c.name;
    // 300 dpi is 11811.02 pixels per metre and 200 dpi is 7874.02; the expected numbers are the
    // next whole ones up.
    EXPECT_EQ(bmp.xppm, 11812u) << c.name;
    EXPECT_EQ(bmp.yppm, 7875u) << c.name;
    EXPECT_EQ(bmp.palette, c.palette) << c.name;
    // The unpadded 24-bit case has no byte to look at. In the others the last byte of the first
    // row is padding, and the fill value 0x11 must not reach it.
    if (c.rowSize > static_cast<std::uint32_t>(first.bytesPerLine)) {
      EXPECT_EQ(bmp.pixels[c.rowSize - 1], 0) << c.name << ": padding is zero";
      EXPECT_EQ(bmp.pixels[0], 0x11) << c.name;
    }
    // Two blocks, but the dimensions are told once. Their height is the estimate of 3300 from the
    // result document, not the 150 lines written.
    ASSERT_EQ(callback.dimensions.size(), 1u) << c.name;
    EXPECT_EQ(callback.dimensions[0][1], 3300) << c.name;
    EXPECT_EQ(callback.dimensions[0][3], static_cast<int>(c.rowSize)) << c.name;
  }
}

TEST(BmpPage, WhiteIsZeroSwapsTheOneBitPalette) {
  RecordingCallback callback;
  ImageQualityConfiguration quality;
  BmpPageWriter writer(&callback, quality);
  BlockFields f = Block(64, 1, 2);
  // With this value a 0 bit means white, so entry 0 of the palette must be white and entry 1
  // black, the reverse of the one-bit case above.
  f.pixelGender = 1;
  auto data = Data(f);
  writer.WriteImageItem(f, data);
  Bmp bmp = ReadBmp(callback.pages[0].front->bytes_);
  EXPECT_EQ(bmp.palette, (std::vector<std::uint8_t>{255, 255, 255, 0, 0, 0, 0, 0}));
}

TEST(BmpPage, ColourThenGrayPageEachGetTheirOwnHeader) {
  RecordingCallback callback;
  ImageQualityConfiguration quality;
  BmpPageWriter writer(&callback, quality);
  BlockFields colour = Block(1701, 24, 10);
  colour.boundaryLevel = 3;
  BlockFields gray = Block(850, 8, 10);
  gray.page = 1;
  auto a = Data(colour), b = Data(gray);
  writer.WriteImageItem(colour, a);
  writer.EndPage();
  writer.WriteImageItem(gray, b);
  // Both files are read after the second page is written, so this also shows that the gray page
  // left the colour page's file alone. Its 850-byte lines are padded to 852.
  ASSERT_EQ(callback.pages.size(), 2u);
  Bmp first = ReadBmp(callback.pages[0].front->bytes_);
  Bmp second = ReadBmp(callback.pages[1].front->bytes_);
  EXPECT_EQ(first.bpp, 24);
  EXPECT_EQ(first.imageSize, 10u * 5104);
  EXPECT_EQ(second.bpp, 8);
  EXPECT_EQ(second.width, 850u);
  EXPECT_EQ(second.offset, 1078u);
  EXPECT_EQ(second.imageSize, 10u * 852);
  EXPECT_EQ(callback.dimensions.size(), 2u);
}

// A side's end is told before the progress that reports it, with whether
// its last block's result says the side was cut; inside a side, nothing.
TEST(BmpPage, EachSidesEndTellsWhetherItWasCut) {
  RecordingCallback callback;
  ImageQualityConfiguration quality;
  BmpPageWriter writer(&callback, quality);
  BlockFields inside = Block(100, 8, 2);
  inside.boundaryLevel = 1;
  BlockFields front = Block(100, 8, 2, 2);
  front.boundaryLevel = 2;
  BlockFields back = Block(100, 8, 4);
  back.side = 1;
  back.boundaryLevel = 3;
  back.resultXml = "<Result><EstimateLength>3300</EstimateLength><PageWasCut/></Result>";
  // The levels 1, 2 and 3 stand for a block inside a side, the end of the front and the end of the
  // page. The first must give progress alone, the other two a side end before it.
  for (BlockFields* block : {&inside, &front, &back}) {
    auto data = Data(*block);
    writer.WriteImageItem(*block, data);
  }
  writer.EndPage();
  // One block with a line for each side, 2 * 100 bytes. Its single result document speaks for both
  // sides, so both must be told as cut.
  BlockFields both = Block(100, 8, 0, 0, 4);
  both.page = 1;
  both.side = 2;
  both.linesPerSide = 1;
  both.boundaryLevel = 3;
  both.resultXml = back.resultXml;
  std::vector<std::uint8_t> data(200, 0xAA);
  writer.WriteImageItem(both, data);
  // Each row is page, side, lines, offset and end. In the last page both side ends come before the
  // first progress, not one before each.
  const std::vector<std::array<int, 5>> want = {
      {0, 0, 2, 0, 1},  {0, 0, -1, 0, 0}, {0, 0, 2, 2, 2}, {0, 1, -1, 0, kSideWasCut}, {0, 1, 4, 0, 3},
      {1, 0, -1, 0, kSideWasCut}, {1, 1, -1, 0, kSideWasCut}, {1, 0, 1, 0, 3}, {1, 1, 1, 0, 3}};
  std::vector<std::array<int, 5>> got;
  for (const Progress& p : callback.progress) got.push_back({p.page, p.side, p.lines, p.offset, p.end});
  EXPECT_EQ(got, want);
}

TEST(BmpPage, TwoSidedBlockWithSideOrderOneFillsTheBackFirst) {
  RecordingCallback callback;
  ImageQualityConfiguration quality;
  BmpPageWriter writer(&callback, quality);
  BlockFields f = Block(100, 8, 0, 0, 4);
  f.side = 2;
  f.sideOrder = 1;
  f.linesPerSide = 3;
  // The first three lines, 0xAA, belong to the back because of the side order; the resize keeps
  // them and adds three lines of 0xBB for the front.
  std::vector<std::uint8_t> data(100 * 3, 0xAA);
  data.resize(100 * 6, 0xBB);
  writer.WriteImageItem(f, data);
  Bmp back = ReadBmp(callback.pages[0].back->bytes_);
  Bmp front = ReadBmp(callback.pages[0].front->bytes_);
  EXPECT_EQ(back.pixels, std::vector<std::uint8_t>(300, 0xAA));
  EXPECT_EQ(front.pixels, std::vector<std::uint8_t>(300, 0xBB));
  EXPECT_EQ(back.height, -3);
  // The progress still goes front first, although the back's lines came first in the data.
  ASSERT_EQ(callback.progress.size(), 2u);
  EXPECT_EQ(callback.progress[0].side, 0);
  EXPECT_EQ(callback.progress[1].side, 1);
}

TEST(BmpPage, NoEstimateLengthNoDimensionsAndNoCallbackNothing) {
  RecordingCallback callback;
  ImageQualityConfiguration quality;
  BmpPageWriter writer(&callback, quality);
  BlockFields f = Block(100, 8, 2);
  // Without an estimate there is no height to announce, so the dimensions are left out; the lines
  // are still written and reported.
  f.resultXml = "<Result/>";
  auto data = Data(f);
  writer.WriteImageItem(f, data);
  EXPECT_TRUE(callback.dimensions.empty());
  EXPECT_EQ(callback.progress.size(), 1u);

  BmpPageWriter silent(nullptr, quality);
  silent.WriteImageItem(f, data);  // nothing to write to, nothing to report
}

TEST(BmpPage, CountsBeyondTheDataAreNeverRead) {
  struct Case {
    const char* name;
    BlockFields block;
  };
  // Each block claims more than the 1200 bytes it gets, or a depth that is no pixel format here:
  // 1000 lines of 300 bytes would be 300000, and 1000 lines for each of two sides twice that.
  BlockFields many = Block(100, 24, 1000);
  BlockFields twoSided = Block(100, 24, 0);
  twoSided.side = 2;
  twoSided.linesPerSide = 1000;
  BlockFields wideLine = Block(100, 24, 4);
  wideLine.bytesPerLine = 100000;
  BlockFields badDepth = Block(100, 7, 4);
  const Case cases[] = {{"lines", many}, {"lines per side", twoSided}, {"bytes per line", wideLine},
                        {"depth", badDepth}};
  for (const Case& c : cases) {
    RecordingCallback callback;
    ImageQualityConfiguration quality;
    BmpPageWriter writer(&callback, quality);
    // Four real lines; ASan sees any read past them.
    std::vector<std::uint8_t> data(300 * 4, 0x22);
    writer.WriteImageItem(c.block, data);
    std::size_t written = callback.pages[0].front->bytes_.size() + callback.pages[0].back->bytes_.size();
    // The most that may come out is a header for each of the two streams, the data once, and four
    // bytes of padding for each of the four lines.
    EXPECT_LE(written, 2 * kBmpHeaderBytes + data.size() + 4 * 4) << c.name;
    EXPECT_FALSE(callback.progress.empty()) << c.name;
  }
}

TEST(BmpPage, LinesGoThroughTheBlocksToneTable) {
  // One record, for the address Feeder, Front1 and Color1, in RGB and with brightness 0. The cases
  // differ in whether the block's result names that address and whether it says gamma was already
  // applied.
  ImageQualityConfiguration quality;
  quality.ReadImageQualityConfiguration(
      "<S><Item Name='DocumentSource' ID='Feeder'><Item Name='ImageSource' ID='Front1'>"
      "<Item Name='Stream' ID='Color1' Type='Color'><Format><Pixels><Enum><Value IsCurrent='true'>RGB</Value>"
      "</Enum></Pixels></Format><ImageQuality><Brightness><Range><Value>0</Value></Range></Brightness>"
      "<Gamma/></ImageQuality></Item></Item></Item></S>");
  struct Case {
    const char* name;
    std::string result;
    std::vector<std::uint8_t> expected;
  };
  const std::string address =
      "<Address><DocumentSource>Feeder</DocumentSource><ImageSource>Front1</ImageSource>"
      "<Stream>Color1</Stream></Address>";
  // The pixel is 10, 20, 30 and the fourth byte is row padding. With the record found and gamma
  // applied, the bytes are only turned from RGB to BGR. Without an address no record matches, and
  // the bytes keep their order even though the block says RGB.
  const Case cases[] = {
      {"tone table: brightness 0 darkens to black", "<Result>" + address + "</Result>", {0, 0, 0, 0}},
      {"gamma applied: only reordered", "<Result>" + address + "<GammaApplied>1</GammaApplied></Result>",
       {30, 20, 10, 0}},
      {"no record: written as it came", "<Result/>", {10, 20, 30, 0}},
  };
  for (const Case& c : cases) {
    RecordingCallback callback;
    BmpPageWriter writer(&callback, quality);
    BlockFields f = Block(1, 24, 1);
    f.pixelFormat = kFormatRGB;
    f.resultXml = c.result;
    std::vector<std::uint8_t> data = {10, 20, 30};
    writer.WriteImageItem(f, data);
    EXPECT_EQ(ReadBmp(callback.pages[0].front->bytes_).pixels, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace progress_view
