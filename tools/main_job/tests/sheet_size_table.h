// A sheet of each size the front end offers, scanned in that size's frame
// and with auto at every resolution the scanner lists: both sides are as
// long as the sheet's own pixels at that resolution, not a line of backing
// more, and as wide as the sheet or the auto frame; none is said to be cut,
// not even a legal sheet, exactly as long as the auto frame. Only a sheet
// longer than the frame is cut, and said to be.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "emulator/testing/page_images.h"
#include "tools/main_job/tests/front_end_process.h"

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

// A whole run of the front end: its exit code and what it said.
struct FrontEndRun {
  std::uint32_t code = 255;
  std::string text;
};
using RunFrontEnd = std::function<FrontEndRun(std::vector<std::string>)>;

// Runs the front end with `arguments` (after the program's name) to its end.
inline FrontEndRun RunToEnd(std::vector<std::string> arguments) {
  FrontEnd job(std::move(arguments));
  const std::optional<std::uint32_t> code = job.WaitForExit(std::chrono::seconds(600));
  EXPECT_TRUE(code) << "the job did not end: " << job.Text();
  return {code.value_or(255), job.Text()};
}

// What a side's progress line says after its file's name when its sheet
// went on past the auto frame.
inline constexpr const char* kCutNote = " (the sheet is longer than the frame: cut at 14 inches)";

// Runs the front end through `run` (its arguments after the road's) for
// each size and resolution, the feeder loaded from page files
// under `work`: a duplex sheet with a photograph in front and a back black
// below its middle (as dark as anything the backing could be taken for),
// in its own size's frame and with auto, where the frame is as wide as the
// widest sheet and each side as long as its own sheet.
inline void ExpectEverySheetSizeWhole(const std::filesystem::path& work, const RunFrontEnd& run) {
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
        const FrontEndRun done = run({"--size", option, "--resolution", std::to_string(dpi), "--source", "duplex",
                                      "--mode", "gray", "--pages", pages.string(), "--output", out.string()});
        ASSERT_EQ(done.code, 0u) << done.text;
        EXPECT_EQ(done.text.find("longer than the frame"), std::string::npos) << done.text;
        const std::pair<std::uint32_t, std::uint32_t> sheet{(automatic ? kAutoWidth : size.sheet.width) * dpi / 300,
                                                            size.sheet.height * dpi / 300};
        EXPECT_EQ(PageDimensions(out / "page-001-front.png"), sheet);
        EXPECT_EQ(PageDimensions(out / "page-001-back.png"), sheet);
        std::filesystem::remove_all(out);
      }
    }
  }
}

// Duplex runs of a legal sheet (exactly as long as the auto frame), a
// 20-inch receipt, a letter and an A4 sheet with auto: the receipt is cut at
// the frame's 14 inches, and both its sides' lines say so; every other side
// is its sheet's own length, and not said to be cut.
inline void ExpectOnlyASheetLongerThanTheFrameSaidCut(const std::filesystem::path& work, const RunFrontEnd& run) {
  using emulator::testing::PageKind;
  struct Sheet {
    emulator::testing::SheetSize size;
    PageKind kind;
    bool cut;
  };
  const Sheet sheets[] = {{emulator::testing::kLegalSheet, PageKind::kPhoto, false},
                          {{"receipt", 2550, 6000}, PageKind::kNoise, true},
                          {emulator::testing::kLetterSheet, PageKind::kPhoto, false},
                          {emulator::testing::kA4Sheet, PageKind::kHalfBlack, false}};
  constexpr std::uint32_t kFrameRows = 4200;  // 14 inches at 300 dpi
  const std::filesystem::path pages = work / "pages-long";
  std::filesystem::create_directories(pages);
  for (std::size_t i = 0; i < std::size(sheets); ++i) {
    const emulator::testing::PageSpec front{sheets[i].kind, sheets[i].size, 0, static_cast<std::uint32_t>(i + 3)};
    const std::string stem = std::to_string(i + 1) + "-" + emulator::testing::PageName(front);
    emulator::testing::WritePage(emulator::testing::MakePage(front), pages / (stem + ".png"));
    emulator::testing::WritePage(emulator::testing::MakePage({PageKind::kHalfBlack, sheets[i].size}),
                                 pages / (stem + "-back.png"));
  }
  for (const std::uint32_t dpi : {100u, 300u}) {
    SCOPED_TRACE(std::to_string(dpi) + " dpi");
    const std::filesystem::path out = work / ("sides-long-" + std::to_string(dpi));
    const FrontEndRun done = run({"--size", "auto", "--resolution", std::to_string(dpi), "--source", "duplex",
                                  "--mode", "gray", "--pages", pages.string(), "--output", out.string()});
    ASSERT_EQ(done.code, 0u) << done.text;
    for (std::size_t i = 0; i < std::size(sheets); ++i) {
      SCOPED_TRACE(sheets[i].size.name);
      for (const char* side : {"front", "back"}) {
        char name[32];
        std::snprintf(name, sizeof name, "page-%03zu-%s.png", i + 1, side);
        const std::uint32_t rows = std::min(sheets[i].size.height, kFrameRows) * dpi / 300;
        EXPECT_EQ(PageDimensions(out / name).second, rows) << name;
        const std::string line = (out / name).string() + " (the sheet";
        if (sheets[i].cut) {
          EXPECT_NE(done.text.find((out / name).string() + kCutNote), std::string::npos) << name << "\n" << done.text;
        } else {
          EXPECT_EQ(done.text.find(line), std::string::npos) << name << "\n" << done.text;
          EXPECT_NE(done.text.find((out / name).string() + "\n"), std::string::npos) << name << "\n" << done.text;
        }
      }
    }
  }
}

}  // namespace mainjob::testing
