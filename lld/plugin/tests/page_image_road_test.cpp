// Sheets of every kind of tone and size, from page images in the feeder,
// through the shipped adapter's Control and Read on the real OEM library:
// every fed sheet arrives as a page (dark, flat and half-black ones too),
// each side with the sheet's pixels, its Length the lines it delivered, and
// the empty feeder reported only once no sheet is left.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "emulator/testing/page_images.h"
#include "lld/plugin/tests/export_road_fixture.h"

namespace lld::testing {
namespace {

using emulator::testing::PageImage;
using emulator::testing::PageKind;
using emulator::testing::PageSpec;

// The page's row as the driver delivers it in the mode, over the page's own
// width (the frame beyond it is not the sheet's); colour with tone tables
// that change nothing. The conversions are those of DeliveredRow.
std::vector<std::uint8_t> ExpectedRow(const PageImage& page, std::uint32_t y, const Mode& mode) {
  const std::uint32_t width = std::min(page.width, emulator::kLetterWidth);
  const std::uint8_t* rgb = page.row(y);
  if (mode.delivered == Delivered::kColor) return std::vector<std::uint8_t>(rgb, rgb + std::size_t{width} * 3);
  std::vector<std::uint8_t> row(width);
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint8_t* p = rgb + std::size_t{x} * 3;
    const std::uint32_t gray = (2126u * p[0] + 7151u * p[1] + 721u * p[2]) / 10000;
    row[x] = mode.delivered == Delivered::kGray ? (gray > 220 ? 255 : gray) : (gray * 127 / 128 > 128 ? 255 : 0);
  }
  return row;
}

// Pixels of a delivered line that differ from the expected ones (one byte a
// pixel for line art, unpacked here).
std::size_t Differences(const std::uint8_t* line, const std::vector<std::uint8_t>& expected, const Mode& mode) {
  std::size_t differences = 0;
  if (mode.delivered != Delivered::kLineart) {
    for (std::size_t i = 0; i < expected.size(); ++i) differences += line[i] != expected[i];
    return differences;
  }
  for (std::size_t x = 0; x < expected.size(); ++x) {
    const bool black = (line[x / 8] & (0x80u >> (x % 8))) != 0;
    differences += black != (expected[x] == 0);
  }
  return differences;
}

class PageImageRoad : public ExportRoadTest {
 protected:
  // Writes the pages into a folder of their own and puts them in the tray in
  // that order, in place of the paper that was there.
  std::vector<PageImage> Load(const std::vector<PageSpec>& specs) {
    const std::filesystem::path folder = root().directory() / ("pages-" + std::to_string(++folders_));
    std::filesystem::create_directories(folder);
    std::vector<PageImage> pages;
    for (std::size_t i = 0; i < specs.size(); ++i) {
      char prefix[24];
      std::snprintf(prefix, sizeof prefix, "%02zu-", i);
      pages.push_back(emulator::testing::MakePage(specs[i]));
      emulator::testing::WritePage(pages.back(), folder / (prefix + emulator::testing::PageName(specs[i]) + ".png"));
    }
    Control("refill 1 " + folder.string());
    return pages;
  }

  // One side's blocks from `from` up to its last one: all whole lines of the
  // mode, the Length of the last the lines delivered, a sheet's length at
  // most, and the sheet's pixels where `page` is given (blank paper's rear
  // otherwise needs none). Returns the index after the side.
  std::size_t ExpectSide(const std::vector<Block>& blocks, std::size_t from, std::uint32_t lastBoundary,
                         const PageImage& page, const Mode& mode, bool compare) {
    std::vector<std::uint8_t> side;
    std::size_t i = from;
    for (; i < blocks.size(); ++i) {
      const Block& block = blocks[i];
      EXPECT_TRUE(block.ok) << block.xml;
      if (!block.ok) return blocks.size();
      EXPECT_EQ(block.data.size() % mode.bytesPerLine, 0u);
      side.insert(side.end(), block.data.begin(), block.data.end());
      if (block.boundary != LLD_BOUNDARY_IMAGE) break;
    }
    if (i == blocks.size()) {
      ADD_FAILURE() << "the side does not end";
      return i;
    }
    EXPECT_EQ(blocks[i].boundary, lastBoundary);
    const std::uint32_t lines = static_cast<std::uint32_t>(side.size() / mode.bytesPerLine);
    EXPECT_EQ(blocks[i].Field("/Result/ImageDimensions/Length"), std::to_string(lines));
    EXPECT_GE(lines, std::min(page.height, emulator::kLetterHeight));
    EXPECT_LE(lines, emulator::kLetterHeight);
    if (compare) {
      std::size_t differences = 0;
      for (std::uint32_t y = 0; y < std::min(lines, page.height); ++y) {
        differences += Differences(side.data() + std::size_t{y} * mode.bytesPerLine, ExpectedRow(page, y, mode), mode);
      }
      EXPECT_EQ(differences, 0u);
    }
    return i + 1;
  }

  // Scans every sheet of the tray, one job a sheet, then finds it empty.
  void ScanAll(const std::vector<PageImage>& pages, const Mode& mode, bool duplex) {
    const LldHandle handle = Open();
    ASSERT_EQ(Lock(handle, 5000), 0);
    Choose(handle, mode, duplex);
    if (mode.delivered == Delivered::kColor) {
      for (const char* stream : duplex ? std::vector<const char*>{"Color1", "Color2"} : std::vector<const char*>{"Color1"}) {
        Edit(handle, std::string("//Item[@ID='") + stream + "']//WhiteLevel/Range/Value", "<Value>255</Value>");
      }
    }
    for (std::size_t sheet = 0; sheet < pages.size(); ++sheet) {
      const PageImage& page = pages[sheet];
      SCOPED_TRACE(std::string(mode.name) + (duplex ? " duplex" : " simplex") + ", sheet " + std::to_string(sheet) +
                   " (" + std::to_string(page.width) + "x" + std::to_string(page.height) + ")");
      const std::vector<Block> blocks = ReadJob(handle);
      std::size_t next = ExpectSide(blocks, 0, duplex ? LLD_BOUNDARY_SIDE : LLD_BOUNDARY_JOB, page, mode, true);
      // The rear of a sheet without a back image is blank paper, mirrored:
      // its pixels are checked where the sheet is as wide as the frame.
      if (duplex && next < blocks.size()) {
        const PageImage blank = emulator::testing::MakePage(
            {PageKind::kFlat, {"blank", page.width, page.height}, emulator::kPaperWhite});
        next = ExpectSide(blocks, next, LLD_BOUNDARY_JOB, blank, mode, page.width >= emulator::kLetterWidth);
      }
      EXPECT_EQ(next, blocks.size());
    }
    const Block empty = ReadBlock(handle);
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.Field("/Result/ErrorCode"), "7");
    EXPECT_EQ(Call(handle, LLD_CC_UNLOCK_SCANNER), 0);
  }

  int folders_ = 0;
};

// Colour at 300 dpi, one side: the whole tone table, sheet for sheet exact.
TEST_F(PageImageRoad, EveryToneAndSizeArrivesInColour) {
  ScanAll(Load(emulator::testing::ToneTable(64)), kColour, false);
}

// Gray on both sides and line art: the dark and flat pages, a photograph,
// the half-black page and the odd sizes, against the driver's conversions.
TEST_F(PageImageRoad, DarkPagesArriveInGrayAndLineArt) {
  const std::vector<PageSpec> gray = {
      {PageKind::kFlat, emulator::testing::kLetterSheet, 30},
      {PageKind::kFlat, emulator::testing::kLetterSheet, 200},
      {PageKind::kHalfBlack},
      {PageKind::kPhoto, emulator::testing::kLetterSheet, 0, 4},
      {PageKind::kDarkFoot, emulator::testing::kLetterSheet, 60},
      {PageKind::kGradient, emulator::testing::kA4Sheet},
      {PageKind::kFlat, emulator::testing::kCardSheet, 128},
  };
  ScanAll(Load(gray), kGray, true);
  const std::vector<PageSpec> lineart = {
      {PageKind::kGradient},
      {PageKind::kFlat, emulator::testing::kLetterSheet, 0},
      {PageKind::kNoise, emulator::testing::kLetterSheet, 0, 5},
      {PageKind::kHalfBlack, emulator::testing::kLegalSheet},
  };
  ScanAll(Load(lineart), kLineart, false);
}

}  // namespace
}  // namespace lld::testing
