// A sheet of each size the front end offers, scanned in that size's frame
// at every resolution the scanner lists: both sides are as wide and as long
// as the sheet's own pixels at that resolution, not a line of backing more.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "emulator/testing/page_images.h"

namespace mainjob::testing {

// The pixels of a page file across and down; zeros when it cannot be read.
inline std::pair<std::uint32_t, std::uint32_t> PageDimensions(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << path << ": " << image.message;
    return {0, 0};
  }
  const std::pair<std::uint32_t, std::uint32_t> size{image.width, image.height};
  png_image_free(&image);
  return size;
}

// Runs the front end through `run` (its arguments after the road's; its exit
// code) for each size and resolution, the feeder loaded from page files
// under `work`.
inline void ExpectEverySheetSizeWhole(const std::filesystem::path& work,
                                      const std::function<std::uint32_t(std::vector<std::string>)>& run) {
  using emulator::testing::PageKind;
  struct Size {
    const char* option;
    emulator::testing::SheetSize sheet;
  };
  const Size sizes[] = {{"letter", emulator::testing::kLetterSheet},
                        {"legal", emulator::testing::kLegalSheet},
                        {"a4", emulator::testing::kA4Sheet}};
  for (const Size& size : sizes) {
    const std::filesystem::path pages = work / (std::string("pages-") + size.option);
    std::filesystem::create_directories(pages);
    const emulator::testing::PageSpec spec{PageKind::kPhoto, size.sheet, 0, 5};
    emulator::testing::WritePage(emulator::testing::MakePage(spec),
                                 pages / ("0-" + emulator::testing::PageName(spec) + ".png"));
    for (const std::uint32_t dpi : {100u, 150u, 200u, 300u, 400u, 500u, 600u}) {
      SCOPED_TRACE(std::string(size.option) + " at " + std::to_string(dpi) + " dpi");
      const std::filesystem::path out = work / (std::string("sides-") + size.option + "-" + std::to_string(dpi));
      ASSERT_EQ(run({"--size", size.option, "--resolution", std::to_string(dpi), "--source", "duplex", "--mode",
                     "gray", "--pages", pages.string(), "--output", out.string()}),
                0u);
      const std::pair<std::uint32_t, std::uint32_t> sheet{size.sheet.width * dpi / 300, size.sheet.height * dpi / 300};
      EXPECT_EQ(PageDimensions(out / "page-001-front.png"), sheet);
      EXPECT_EQ(PageDimensions(out / "page-001-back.png"), sheet);
      std::filesystem::remove_all(out);
    }
  }
}

}  // namespace mainjob::testing
