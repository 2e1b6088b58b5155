// The main job along the whole road with the user's own page images loaded by
// --pages: dark, flat, half-black and photograph-like sheets each arrive as a
// page, whole and with the sheet's pixels, and the job ends well.
#include <algorithm>
#include <string>
#include <vector>

#include "emulator/testing/page_images.h"
#include "tools/main_job/tests/main_job_run.h"

namespace {

using namespace mainjob::testing;
using emulator::testing::PageKind;
using emulator::testing::PageSpec;

class PageImagesThroughHal : public MainJobRun {};

TEST_F(PageImagesThroughHal, DarkAndFlatSheetsArriveWhole) {
  const std::vector<PageSpec> specs = {
      {PageKind::kFlat, emulator::testing::kLetterSheet, 30},
      {PageKind::kHalfBlack},
      {PageKind::kPhoto, emulator::testing::kLetterSheet, 0, 6},
      {PageKind::kDarkFoot, emulator::testing::kLetterSheet, 60},
  };
  const fs::path pages = root().directory() / "pages";
  fs::create_directories(pages);
  std::vector<emulator::testing::PageImage> images;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    images.push_back(emulator::testing::MakePage(specs[i]));
    emulator::testing::WritePage(images.back(), pages / (std::to_string(i) + "-" + emulator::testing::PageName(specs[i]) + ".png"));
  }
  const fs::path out = Output("scans");
  ASSERT_EQ(Run({"--road", "hal", "--source", "simplex", "--pages", pages.string(), "--output", out.string()}), 0u);
  for (std::size_t i = 0; i < images.size(); ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "page-%03zu-front.png", i + 1);
    SCOPED_TRACE(name);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (out / name).c_str())) << image.message;
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    ASSERT_EQ(image.width, emulator::kLetterWidth);
    ASSERT_EQ(image.height, emulator::kLetterHeight);
    // The job's colour tone tables make what is above the white level white.
    std::size_t differences = 0;
    for (std::uint32_t y = 0; y < image.height; ++y) {
      const std::uint8_t* want = images[i].row(y);
      const std::uint8_t* got = pixels.data() + std::size_t{y} * image.width * 3;
      for (std::size_t k = 0; k < std::size_t{image.width} * 3; ++k) {
        if (got[k] != (want[k] > 230 ? 255 : want[k])) {
          ++differences;
          break;
        }
      }
    }
    EXPECT_EQ(differences, 0u);
  }
  char extra[48];
  std::snprintf(extra, sizeof extra, "page-%03zu-front.png", images.size() + 1);
  EXPECT_FALSE(fs::exists(out / extra));
}

}  // namespace
