// The page size a user picks (--size): each sheet comes out with its own
// pixels in place, as wide and as long as the frame asked, or with auto as
// long as the sheet itself, on the front and the back; in its own size's
// frame at every resolution, as large as the sheet.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "emulator/testing/page_images.h"
#include "tools/main_job/tests/front_end_process.h"
#include "tools/main_job/tests/main_job_run.h"
#include "tools/main_job/tests/sheet_size_table.h"

namespace {

using namespace mainjob::testing;
using emulator::testing::PageImage;
using emulator::testing::PageKind;
using emulator::testing::PageSpec;

struct SizeCase {
  const char* name;
  PageSpec sheet;
  const char* size;
  const char* source;
  std::uint32_t width;   // the page's pixels at 300 dpi
  std::uint32_t height;  // with auto: the sheet's own, not a row of backing more
};

const SizeCase kCases[] = {
    {"a4 photo in a4", {PageKind::kPhoto, emulator::testing::kA4Sheet, 0, 3}, "a4", "simplex", 2480, 3508},
    {"a4 gradient in a4, duplex", {PageKind::kGradient, emulator::testing::kA4Sheet}, "a4", "duplex", 2480, 3508},
    {"a4 half-black in a4", {PageKind::kHalfBlack, emulator::testing::kA4Sheet}, "a4", "simplex", 2480, 3508},
    {"letter flat in letter, duplex", {PageKind::kFlat, emulator::testing::kLetterSheet, 150}, "letter", "duplex",
     2550, 3300},
    {"legal noise in legal", {PageKind::kNoise, emulator::testing::kLegalSheet, 0, 5}, "legal", "simplex", 2550, 4200},
    {"legal half-black in legal, duplex", {PageKind::kHalfBlack, emulator::testing::kLegalSheet}, "legal", "duplex", 2550,
     4200},
    {"letter photo in auto", {PageKind::kPhoto, emulator::testing::kLetterSheet, 0, 9}, "auto", "simplex", 2550, 3300},
    {"a4 flat in auto", {PageKind::kFlat, emulator::testing::kA4Sheet, 90}, "auto", "simplex", 2550, 3508},
    {"letter half-black in auto, duplex", {PageKind::kHalfBlack, emulator::testing::kLetterSheet}, "auto", "duplex",
     2550, 3300},
    {"letter noise in auto, duplex", {PageKind::kNoise, emulator::testing::kLetterSheet, 0, 7}, "auto", "duplex", 2550,
     3300},
    {"a4 dark foot in auto", {PageKind::kDarkFoot, emulator::testing::kA4Sheet, 40}, "auto", "simplex", 2550, 3508},
    {"a5 half-black in auto", {PageKind::kHalfBlack, emulator::testing::kA5Sheet}, "auto", "simplex", 2550, 2480},
};

struct Png {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;
};

Png ReadPng(const fs::path& path) {
  Png png;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << path << ": " << image.message;
    return png;
  }
  image.format = PNG_FORMAT_RGB;
  png.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, png.rgb.data(), 0, nullptr)) ADD_FAILURE() << path << ": " << image.message;
  png.width = image.width;
  png.height = image.height;
  return png;
}

// Rows of the page that differ from the sheet's own (the job's colour tone
// tables make what is above the white level white); beyond the sheet's
// width, in the frame, anything goes.
std::size_t RowsDiffering(const Png& page, const PageImage& sheet) {
  std::size_t rows = 0;
  const std::uint32_t width = std::min(page.width, sheet.width);
  for (std::uint32_t y = 0; y < std::min(page.height, sheet.height); ++y) {
    const std::uint8_t* want = sheet.row(y);
    const std::uint8_t* got = page.rgb.data() + std::size_t{y} * page.width * 3;
    for (std::size_t k = 0; k < std::size_t{width} * 3; ++k) {
      if (got[k] != (want[k] > 230 ? 255 : want[k])) {
        ++rows;
        break;
      }
    }
  }
  return rows;
}

class PageSizes : public MainJobRun, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PageSizes, TheSheetComesOutWholeAndInPlace) {
  const SizeCase& c = GetParam();
  const fs::path pages = root().directory() / "pages";
  fs::create_directories(pages);
  const PageImage sheet = emulator::testing::MakePage(c.sheet);
  emulator::testing::WritePage(sheet, pages / ("0-" + emulator::testing::PageName(c.sheet) + ".png"));
  const fs::path out = Output("scans");
  ASSERT_EQ(Run({"--size", c.size, "--source", c.source, "--pages", pages.string(), "--output", out.string()}), 0u);

  auto expectSize = [&](const Png& page) {
    EXPECT_EQ(page.width, c.width);
    EXPECT_EQ(page.height, c.height);
  };
  const Png front = ReadPng(out / "page-001-front.png");
  expectSize(front);
  EXPECT_EQ(RowsDiffering(front, sheet), 0u);
  if (std::string(c.source) == "duplex") {
    // A sheet without a back image has blank paper behind.
    const Png back = ReadPng(out / "page-001-back.png");
    expectSize(back);
    const PageImage blank = emulator::testing::MakePage(
        {PageKind::kFlat, {"blank", sheet.width, sheet.height}, emulator::kPaperWhite});
    EXPECT_EQ(RowsDiffering(back, blank), 0u);
  }
  EXPECT_FALSE(fs::exists(out / "page-002-front.png"));
}

INSTANTIATE_TEST_SUITE_P(EveryKind, PageSizes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Letter, legal and A4 sheets in their own frames, and those and A5 with
// auto, from 100 to 600 dpi, on the adapter road and the whole road: an A4
// frame at 500 dpi holds the sheet's 5846 lines, not the 5847 its
// thousandths of an inch would give, and with auto an A4 side at 100 dpi
// is its sheet's 1169 lines, not a line of backing more; a legal sheet,
// exactly as long as the auto frame, is not said to be cut, a 20-inch
// receipt among other sheets is.
class SheetSizes : public MainJobRun, public ::testing::WithParamInterface<const char*> {
 protected:
  RunFrontEnd OnRoad() const {
    return [road = std::string(GetParam())](std::vector<std::string> arguments) {
      arguments.insert(arguments.begin(), {"--road", road});
      return RunToEnd(std::move(arguments));
    };
  }
};

TEST_P(SheetSizes, EverySideIsTheSheetsOwnSizeAtEveryResolution) {
  ExpectEverySheetSizeWhole(root().directory() / "sizes", OnRoad());
}

TEST_P(SheetSizes, OnlyASheetLongerThanTheFrameIsSaidToBeCut) {
  ExpectOnlyASheetLongerThanTheFrameSaidCut(root().directory() / "long", OnRoad());
}

INSTANTIATE_TEST_SUITE_P(Roads, SheetSizes, ::testing::Values("adapter", "hal"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

class LongSheets : public MainJobRun {};

// A 20-inch receipt in the longest frame: cut at the frame's 14 inches, and
// the side's line says so; the sheet after it, shorter than the frame, is
// not said to be cut.
TEST_F(LongSheets, ASheetLongerThanTheFrameIsCutAndTheProgressSaysSo) {
  const fs::path pages = root().directory() / "pages";
  fs::create_directories(pages);
  const PageImage receipt = emulator::testing::MakePage({PageKind::kNoise, {"receipt", 2550, 6000}, 0, 3});
  emulator::testing::WritePage(receipt, pages / "1-receipt.png");
  emulator::testing::WritePage(emulator::testing::MakePage({PageKind::kPhoto, emulator::testing::kLetterSheet, 0, 9}),
                               pages / "2-letter.png");
  const fs::path out = Output("scans");
  FrontEnd job({"--size", "auto", "--pages", pages.string(), "--output", out.string()});
  ASSERT_EQ(job.WaitForExit(std::chrono::seconds(300)), 0u) << job.Text();
  const Png front = ReadPng(out / "page-001-front.png");
  EXPECT_EQ(front.height, 4200u);
  EXPECT_EQ(RowsDiffering(front, receipt), 0u);
  EXPECT_NE(job.Text().find("page-001-front.png (the sheet is longer than the frame: cut at 14 inches)"),
            std::string::npos)
      << job.Text();
  EXPECT_EQ(ReadPng(out / "page-002-front.png").height, 3300u);
  EXPECT_EQ(job.Text().find("page-002-front.png (the sheet"), std::string::npos) << job.Text();
}

}  // namespace
