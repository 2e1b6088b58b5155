// Sheets from page images of every tone and size through the library's
// exports against the emulated scanner, many sheets to a job: colour and gray
// at 300 dpi equal the pages, every resolution from 100 to 600 dpi gives each
// side exactly its window's lines with the page in place, and no sheet is
// left behind or lost.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "emulator/testing/page_images.h"
#include "oemdriver/driver/scan_parameter_api.h"
#include "oemdriver/reader/read_api.h"
#include "oemdriver/scanjob/scan_job_api.h"
#include "oemdriver/scanjob/tests/road_fixture.h"

namespace oem {
namespace {

using emulator::testing::PageImage;
using emulator::testing::PageKind;
using emulator::testing::PageSpec;

class PageImageRoad : public testing::ScanRoadTest {
 protected:
  // Writes the pages into a folder, named in their order.
  std::vector<PageImage> Write(const std::vector<PageSpec>& specs) {
    std::filesystem::create_directories(Folder());
    std::vector<PageImage> pages;
    for (std::size_t i = 0; i < specs.size(); ++i) {
      pages.push_back(emulator::testing::MakePage(specs[i]));
      emulator::testing::WritePage(pages.back(),
                                   Folder() / (std::to_string(100 + i) + "-" + emulator::testing::PageName(specs[i]) + ".png"));
    }
    return pages;
  }
  // Puts the folder's sheets in the tray in place of what is there.
  void Refill() { Control("refill 1 " + Folder().string()); }
  std::filesystem::path Folder() const { return root().directory() / "pages"; }

  // The delivered value of a page pixel's channel c (colour) or of its gray.
  static std::uint8_t Sample(const PageImage& page, std::uint32_t x, std::uint32_t y, int c, bool gray) {
    const std::uint8_t* p = page.row(y) + std::size_t{x} * 3;
    if (!gray) return p[c];
    return static_cast<std::uint8_t>((2126u * p[0] + 7151u * p[1] + 721u * p[2]) / 10000);
  }

  // Pixels of the page's own area that differ, the side read at 300 dpi.
  static std::size_t Exact(const testing::Page& side, const PageImage& page, const ScanParameter& w) {
    const bool gray = w.ScanMode == 2;
    const std::uint32_t channels = gray ? 1 : 3;
    const std::uint32_t rows = std::min(side.lines, page.height), columns = std::min<std::uint32_t>(w.PixelNum, page.width);
    std::size_t differences = 0;
    for (std::uint32_t y = 0; y < rows; ++y) {
      const std::uint8_t* got = side.bytes.data() + std::size_t{y} * LineBytes(w);
      for (std::uint32_t x = 0; x < columns; ++x) {
        for (std::uint32_t c = 0; c < channels; ++c) {
          differences += got[x * channels + c] != Sample(page, x, y, static_cast<int>(c), gray);
        }
      }
    }
    return differences;
  }

  // Mean absolute difference per sample of a scaled colour side against the
  // page sampled at that resolution, page row y + shift against row y.
  static double Mean(const testing::Page& side, const PageImage& page, const ScanParameter& w, int shift) {
    const std::uint32_t dpi = w.XRes;
    const std::uint32_t rows = std::min(page.height, emulator::kLetterHeight) * dpi / 300;
    const std::uint32_t columns = std::min<std::uint32_t>(w.PixelNum, page.width * dpi / 300);
    std::uint64_t sum = 0, samples = 0;
    for (std::uint32_t y = 0; y < rows; y += 5) {
      const long at = static_cast<long>(y) + shift;
      if (at < 0 || at >= static_cast<long>(side.lines)) return 255.0;
      const std::uint8_t* got = side.bytes.data() + static_cast<std::size_t>(at) * LineBytes(w);
      for (std::uint32_t x = 0; x < columns; x += 3) {
        for (int c = 0; c < 3; ++c) {
          sum += static_cast<std::uint64_t>(std::abs(got[x * 3 + c] - Sample(page, x * 300 / dpi, y * 300 / dpi, c, false)));
          ++samples;
        }
      }
    }
    return samples == 0 ? 255.0 : static_cast<double>(sum) / static_cast<double>(samples);
  }

  // Scans every sheet of the tray in one job, each side read to its end.
  void ScanAll(const std::vector<PageImage>& pages, std::uint8_t mode, bool duplex, std::uint16_t dpi) {
    const ScanParameter w = Window(mode, duplex ? 4 : 1, dpi);
    ASSERT_EQ(api::SetScanParameter(&w), 1);
    ASSERT_EQ(api::StartScanJob(), 1);
    for (std::size_t sheet = 0; sheet < pages.size(); ++sheet) {
      const PageImage& page = pages[sheet];
      for (int side = 0; side < (duplex ? 2 : 1); ++side) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " at " + std::to_string(dpi) + " dpi, sheet " +
                     std::to_string(sheet) + (side == 0 ? " front" : " rear") + " (" + std::to_string(page.width) +
                     "x" + std::to_string(page.height) + ")");
        ASSERT_EQ(api::StartScan(), 1);
        const testing::Page read = ReadSide(w);
        EXPECT_TRUE(read.ok);
        EXPECT_EQ(api::StopScan(), 1);
        // A sheet shorter than the frame ends early; a longer one is cut to it.
        const std::uint32_t sheet_lines = page.height * dpi / 300;
        EXPECT_LE(read.lines, std::uint32_t{w.LineNum});
        EXPECT_GE(read.lines, std::min<std::uint32_t>(sheet_lines, w.LineNum));
        if (page.height >= emulator::kLetterHeight) {
          EXPECT_EQ(read.lines, std::uint32_t{w.LineNum});
        }
        if (side == 1) continue;  // blank paper behind: its place is checked by the duplex road's faces
        if (dpi == 300) {
          EXPECT_EQ(Exact(read, page, w), 0u);
        } else if (mode == 4) {
          const double in_place = Mean(read, page, w, 0);
          EXPECT_LT(in_place, 12.0);
        }
      }
    }
    EXPECT_EQ(api::EndScanJob(), 1);
    std::uint8_t adf = 0xFF;
    EXPECT_EQ(api::GetADFStatus(&adf), 1);
    EXPECT_EQ(adf & 1, 0) << "a sheet was left in the tray";
  }

};

// The whole tone table in colour and gray at 300 dpi: every sheet, every pixel.
TEST_F(PageImageRoad, EveryToneAndSizeAt300DpiIsThePage) {
  const std::vector<PageImage> pages = Write(emulator::testing::ToneTable(32));
  for (const std::uint8_t mode : {4, 2}) {
    Refill();
    ScanAll(pages, mode, false, 300);
  }
}

// Dark, flat and photograph-like sheets, both sides, at every resolution.
TEST_F(PageImageRoad, EveryResolutionGivesTheWindowsLinesWithThePageInPlace) {
  const std::vector<PageSpec> specs = {
      {PageKind::kFlat, emulator::testing::kLetterSheet, 30},
      {PageKind::kPhoto, emulator::testing::kLetterSheet, 0, 8},
      {PageKind::kHalfBlack, emulator::testing::kLegalSheet},
      {PageKind::kGradient, emulator::testing::kCardSheet},
  };
  const std::vector<PageImage> pages = Write(specs);
  for (const std::uint16_t dpi : {100, 200, 300, 400, 600}) {
    Refill();
    ScanAll(pages, 4, true, dpi);
  }
}

}  // namespace
}  // namespace oem
