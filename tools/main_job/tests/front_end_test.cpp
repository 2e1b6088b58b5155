// Options, batch names and PNG pages of the scanning front end.
#include <png.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/temp_machine_root.h"
#include "tools/main_job/png_page.h"
#include "tools/main_job/scan_options.h"

namespace mainjob {
namespace {

ParsedOptions Parse(std::vector<std::string_view> arguments) { return ParseScanOptions(arguments); }

TEST(FrontEndOptions, AcceptedForms) {
  const ParsedOptions parsed = Parse({"--source", "duplex", "--mode=gray", "--resolution", "600", "--output", "out",
                                      "--batch", "scan%04d-%s.png", "--batch-start", "7"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_EQ(parsed.options->source, Source::kDuplex);
  EXPECT_EQ(parsed.options->mode, Mode::kGray);
  EXPECT_EQ(parsed.options->resolution, 600);
  EXPECT_EQ(parsed.options->output, "out");
  EXPECT_EQ(parsed.options->first_number, 7u);
  EXPECT_TRUE(Parse({"--help"}).options->help);
  const ParsedOptions defaults = Parse({});
  ASSERT_TRUE(defaults.options);
  EXPECT_EQ(defaults.options->mode, Mode::kColor);
  EXPECT_EQ(defaults.options->resolution, 300);
  EXPECT_EQ(defaults.options->road, Road::kAdapter);
  EXPECT_EQ(Parse({"--road=hal"}).options->road, Road::kHal);
  EXPECT_EQ(Parse({"--road", "adapter"}).options->road, Road::kAdapter);
  EXPECT_FALSE(defaults.options->timings);
  EXPECT_EQ(Parse({"--timings", "t.txt"}).options->timings, "t.txt");
  EXPECT_EQ(defaults.options->size, PageSize::kLetter);
  EXPECT_EQ(Parse({"--size", "a4"}).options->size, PageSize::kA4);
  EXPECT_EQ(Parse({"--size=legal"}).options->size, PageSize::kLegal);
  EXPECT_EQ(Parse({"--size", "auto"}).options->size, PageSize::kAuto);
}

TEST(FrontEndOptions, RefusedWithAOneLineReason) {
  const std::vector<std::vector<std::string_view>> bad = {
      {"--source", "both"},   {"--mode", "sepia"},     {"--resolution", "250"}, {"--resolution", "700"},
      {"--resolution", "3x"}, {"--resolution"},        {"--output", ""},        {"--batch", "page.png"},
      {"--batch", "%n%d"},    {"--batch", "../%d.png"}, {"--batch", "%x%d"},     {"--frobnicate"},
      {"--batch-start", "-1"}, {"--road", "oem"},      {"--road"},              {"--timings", ""},
      {"--timings"},          {"--size", "a3"},        {"--size"}};
  for (const auto& arguments : bad) {
    const ParsedOptions parsed = Parse(arguments);
    EXPECT_FALSE(parsed.options) << arguments[0];
    EXPECT_FALSE(parsed.error.empty());
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
  }
}

TEST(FrontEndOptions, BatchNames) {
  struct Case {
    std::string_view pattern;
    std::uint32_t number;
    std::string_view side;
    std::string name;
  };
  const Case cases[] = {
      {"page-%03d-%s.png", 7, "front", "page-007-front.png"},
      {"page-%03d-%s.png", 1234, "back", "page-1234-back.png"},
      {"scan%d.png", 3, "front", "scan3.png"},
      {"scan%d.png", 3, "back", "scan3-back.png"},  // sides never share a name
      {"100%%-%2d", 5, "front", "100%- 5"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(CheckBatchPattern(c.pattern).empty()) << c.pattern;
    EXPECT_EQ(BatchName(c.pattern, c.number, c.side), c.name);
  }
}

std::vector<std::uint8_t> ReadBack(const std::filesystem::path& path, png_uint_32 format, png_image& image) {
  image = {};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  image.format = format;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  return pixels;
}

TEST(FrontEndPng, PagesReadBackPixelForPixel) {
  const platform::testing::TempMachineRoot root;
  const std::filesystem::path folder = root.directory();
  {
    const std::vector<std::uint8_t> rgb{255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
    ASSERT_EQ(WritePng(folder / "c.png", {2, 2, 24, 300, rgb}), "");
    png_image image;
    EXPECT_EQ(ReadBack(folder / "c.png", PNG_FORMAT_RGB, image), rgb);
  }
  {
    // Scanner bilevel data: 1 is black. 10 pixels a line, two bytes.
    const std::vector<std::uint8_t> bits{0b10100000, 0b01000000, 0xFF, 0xC0};
    ASSERT_EQ(WritePng(folder / "b.png", {10, 2, 1, 300, bits}), "");
    png_image image;
    const auto gray = ReadBack(folder / "b.png", PNG_FORMAT_GRAY, image);
    ASSERT_EQ(gray.size(), 20u);
    EXPECT_EQ(gray[0], 0);
    EXPECT_EQ(gray[1], 255);
    EXPECT_EQ(gray[2], 0);
    EXPECT_EQ(gray[9], 0);
    EXPECT_EQ(gray[8], 255);
    EXPECT_EQ(gray[10], 0);
    EXPECT_EQ(gray[19], 0);
  }
  EXPECT_NE(WritePng(folder / "short.png", {4, 4, 8, 300, std::vector<std::uint8_t>(15)}), "");
  EXPECT_FALSE(std::filesystem::exists(folder / "short.png"));
  EXPECT_NE(WritePng(folder / "missing" / "x.png", {1, 1, 8, 300, std::vector<std::uint8_t>(1)}), "");
}

}  // namespace
}  // namespace mainjob
