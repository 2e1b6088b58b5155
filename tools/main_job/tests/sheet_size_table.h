// A sheet of each size the front end offers, scanned in that size's frame
// and with auto at every resolution the scanner lists: both sides are as
// long as the sheet's own pixels at that resolution, not a line of backing
// more, and as wide as the sheet or the auto frame.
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
// under `work`: a duplex sheet with a photograph in front and a back black
// below its middle (as dark as anything the backing could be taken for),
// in its own size's frame and with auto, where the frame is as wide as the
// widest sheet and each side as long as its own sheet.
inline void ExpectEverySheetSizeWhole(const std::filesystem::path& work,
                                      const std::function<std::uint32_t(std::vector<std::string>)>& run) {
  using emulator::testing::PageKind;
  struct Size {
    const char* option;  // nullptr: only with auto
    emulator::testing::SheetSize sheet;
  };
  const Size sizes[] = {{"letter", emulator::testing::kLetterSheet},
                        {"legal", emulator::testing::kLegalSheet},
                        {"a4", emulator::testing::kA4Sheet},
                        {nullptr, emulator::testing::kA5Sheet}};
  constexpr std::uint32_t kAutoWidth = 2550;  // 8.5 inches at 300 dpi
  for (const Size& size : sizes) {
    const std::filesystem::path pages = work / (std::string("pages-") + size.sheet.name);
    std::filesystem::create_directories(pages);
    const emulator::testing::PageSpec front{PageKind::kPhoto, size.sheet, 0, 5};
    const std::string stem = "0-" + emulator::testing::PageName(front);
    emulator::testing::WritePage(emulator::testing::MakePage(front), pages / (stem + ".png"));
    emulator::testing::WritePage(emulator::testing::MakePage({PageKind::kHalfBlack, size.sheet}),
                                 pages / (stem + "-back.png"));
    for (const char* option : {size.option, "auto"}) {
      if (option == nullptr) continue;
      const bool automatic = std::string(option) == "auto";
      for (const std::uint32_t dpi : {100u, 150u, 200u, 300u, 400u, 500u, 600u}) {
        SCOPED_TRACE(std::string(size.sheet.name) + " in " + option + " at " + std::to_string(dpi) + " dpi");
        const std::filesystem::path out =
            work / (std::string("sides-") + size.sheet.name + "-" + option + "-" + std::to_string(dpi));
        ASSERT_EQ(run({"--size", option, "--resolution", std::to_string(dpi), "--source", "duplex", "--mode", "gray",
                       "--pages", pages.string(), "--output", out.string()}),
                  0u);
        const std::pair<std::uint32_t, std::uint32_t> sheet{(automatic ? kAutoWidth : size.sheet.width) * dpi / 300,
                                                            size.sheet.height * dpi / 300};
        EXPECT_EQ(PageDimensions(out / "page-001-front.png"), sheet);
        EXPECT_EQ(PageDimensions(out / "page-001-back.png"), sheet);
        std::filesystem::remove_all(out);
      }
    }
  }
}

}  // namespace mainjob::testing
