// The generated page images as the feeder reads them back: every kind, as
// PNG and PNM, row for row what was drawn, at its stated resolution.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "emulator/scan/page_file.h"
#include "emulator/scan/page_source.h"
#include "emulator/testing/page_images.h"
#include "platform/testing/temp_machine_root.h"

namespace emulator::testing {
namespace {

class PageImages : public platform::testing::MachineRootTest {};

TEST_F(PageImages, EveryKindReadsBackRowForRow) {
  const PageKind kinds[] = {PageKind::kFlat,     PageKind::kGradient, PageKind::kNoise, PageKind::kPhoto,
                            PageKind::kHalfBlack, PageKind::kDarkFoot, PageKind::kText,  PageKind::kForm,
                            PageKind::kMixed,     PageKind::kDark};
  for (const PageKind kind : kinds) {
    for (const char* ext : {".png", ".pnm"}) {
      // Documents with a scanner's grain, as the benchmarks scan them.
      const std::uint8_t grain = kind >= PageKind::kText ? 3 : 0;
      const PageSpec spec{kind, kCardSheet, 30, 2, kind == PageKind::kNoise ? 600u : 300u, grain};
      const std::filesystem::path path = root().directory() / (PageName(spec) + ext);
      SCOPED_TRACE(path.filename().string());
      const PageImage page = MakePage(spec);
      WritePage(page, path);
      const PageFileInfo info = check_page_file(path);
      EXPECT_EQ(info.width, page.width);
      EXPECT_EQ(info.height, page.height);
      EXPECT_EQ(stated_dpi(path), spec.dpi);
      const FilePage file(path, info);
      std::vector<std::uint8_t> row(std::size_t{page.width} * 3);
      std::size_t differences = 0;
      for (std::uint32_t y = 0; y < page.height; ++y) {
        file.row(y, row);
        differences += std::memcmp(row.data(), page.row(y), row.size()) != 0;
      }
      EXPECT_EQ(differences, 0u);
    }
  }
}

// A page scanned above its own resolution asks each row twice, and a row
// skipped now and then: the rows stay the file's.
TEST_F(PageImages, RowsAskedTwiceOrSkippedAreTheFilesRows) {
  const PageSpec spec{PageKind::kNoise, kCardSheet, 0, 3};
  const std::filesystem::path path = root().directory() / "twice.png";
  const PageImage page = MakePage(spec);
  WritePage(page, path);
  const FilePage file(path, check_page_file(path));
  std::vector<std::uint8_t> row(std::size_t{page.width} * 3);
  std::size_t differences = 0;
  for (std::uint32_t y = 0; y < page.height; y += (y % 7 == 6) ? 2 : 1) {
    for (int again = 0; again < 2; ++again) {
      file.row(y, row);
      differences += std::memcmp(row.data(), page.row(y), row.size()) != 0;
    }
  }
  file.row(0, row);  // back to the top: the file starts over
  differences += std::memcmp(row.data(), page.row(0), row.size()) != 0;
  EXPECT_EQ(differences, 0u);
}

TEST_F(PageImages, TheToneTableCoversBlackToWhiteAndTheSheetSizes) {
  const std::vector<PageSpec> table = ToneTable(64);
  std::vector<int> levels;
  bool a4 = false, legal = false, card = false;
  for (const PageSpec& spec : table) {
    if (spec.kind == PageKind::kFlat) levels.push_back(spec.level);
    a4 |= spec.size.height == kA4Sheet.height;
    legal |= spec.size.height == kLegalSheet.height;
    card |= spec.size.height == kCardSheet.height;
  }
  EXPECT_EQ(levels, (std::vector<int>{0, 64, 128, 192, 255}));
  EXPECT_TRUE(a4 && legal && card);
  // Same seed, same page: benchmarks and tests compare against a redraw.
  const PageSpec noise{PageKind::kNoise, kCardSheet, 0, 9};
  EXPECT_EQ(MakePage(noise).rgb, MakePage(noise).rgb);
}

}  // namespace
}  // namespace emulator::testing
