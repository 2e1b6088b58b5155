// The PNG writer read back through libpng: every pixel format, narrow and
// odd widths, one line and many, noise and flat paper, lines as B,G,R and
// bilevel lines of either sense; the header and resolution as written; the
// room a claim holds is enough; the bits past a line's last pixel leave no
// trace; a failed write gives the system's cause.
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/png_page.h"
#include "client/side_claim.h"
#include "platform/testing/temp_machine_root.h"

namespace mainjob {
namespace {

namespace fs = std::filesystem;

// A PNG file's header fields and its lines as stored (unfiltered, still
// packed), through libpng's own reader; `problem` set when it does not read.
struct ReadPng {
  std::uint32_t width = 0, height = 0;
  int depth = 0, colour = -1, interlace = -1;
  png_uint_32 x_per_metre = 0, y_per_metre = 0;
  int unit = -1;
  std::vector<std::uint8_t> lines;
  std::string problem;
};

void OnError(png_structp png, png_const_charp message) {
  static_cast<ReadPng*>(png_get_error_ptr(png))->problem = message;
  png_longjmp(png, 1);
}

void OnWarning(png_structp png, png_const_charp message) {
  static_cast<ReadPng*>(png_get_error_ptr(png))->problem = std::string("warning: ") + message;
}

ReadPng Read(const fs::path& path) {
  ReadPng read;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    read.problem = "cannot open";
    return read;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, OnError, OnWarning);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_read_info(png, info);
    read.width = png_get_image_width(png, info);
    read.height = png_get_image_height(png, info);
    read.depth = png_get_bit_depth(png, info);
    read.colour = png_get_color_type(png, info);
    read.interlace = png_get_interlace_type(png, info);
    png_get_pHYs(png, info, &read.x_per_metre, &read.y_per_metre, &read.unit);
    const std::size_t bytes = png_get_rowbytes(png, info);
    read.lines.resize(bytes * read.height);
    for (std::uint32_t y = 0; y < read.height; ++y) png_read_row(png, read.lines.data() + y * bytes, nullptr);
    png_read_end(png, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return read;
}

enum class Content { kNoise, kFlat };

struct Format {
  const char* name;
  std::uint32_t bits;
  bool bgr;
  bool one_is_black;
};

// What PNG must hold for `given` lines: R,G,B in order, bilevel with 1 as
// white, the bits past the last pixel zero.
std::vector<std::uint8_t> AsStored(const std::vector<std::uint8_t>& given, const Format& f, std::uint32_t width,
                                   std::uint32_t bytes) {
  std::vector<std::uint8_t> stored = given;
  for (std::size_t line = 0; line < given.size(); line += bytes) {
    std::uint8_t* at = stored.data() + line;
    if (f.bits == 24 && f.bgr) {
      for (std::uint32_t x = 0; x < width; ++x) std::swap(at[x * 3], at[x * 3 + 2]);
    }
    if (f.bits == 1) {
      for (std::uint32_t i = 0; i < bytes; ++i) at[i] = f.one_is_black ? static_cast<std::uint8_t>(~at[i]) : at[i];
      if (width % 8 != 0) at[bytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - width % 8));
    }
  }
  return stored;
}

TEST(PngFile, EveryFormatWidthHeightAndContentReadsBackExactly) {
  const Format formats[] = {
      {"colour", 24, false, true},          {"colour, B,G,R lines", 24, true, true},
      {"gray", 8, false, true},             {"line art, 1 is black", 1, false, true},
      {"line art, 1 is white", 1, false, false},
  };
  const std::uint32_t widths[] = {1, 7, 9, 2550, 2551};
  // One line; many, over several blocks of lines and IDAT chunks.
  const std::uint32_t heights[] = {1, 700};
  const platform::testing::TempMachineRoot root;
  std::mt19937 noise(73);
  int n = 0;
  for (const Format& f : formats) {
    for (const std::uint32_t width : widths) {
      for (const std::uint32_t height : heights) {
        for (const Content content : {Content::kNoise, Content::kFlat}) {
          SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(width) + " x " + std::to_string(height) +
                       (content == Content::kNoise ? ", noise" : ", flat"));
          const PageImage shape{width, height, f.bits, 600, {}};
          const std::uint32_t bytes = shape.BytesPerLine();
          std::vector<std::uint8_t> given(std::size_t{bytes} * height, 0xB5);
          // Noise fills the padding bits of bilevel lines too: they must not show.
          if (content == Content::kNoise) {
            for (std::uint8_t& b : given) b = static_cast<std::uint8_t>(noise());
          }
          // The lines come through a buffer the writer must not keep.
          std::vector<std::uint8_t> line(bytes);
          PageLines lines{shape, f.bgr, f.one_is_black, [&](std::uint32_t y) {
                            std::copy_n(given.begin() + std::size_t{y} * bytes, bytes, line.begin());
                            return line.data();
                          }};
          const fs::path path = root.directory() / (std::to_string(n++) + ".png");
          ASSERT_EQ(WritePngLines(path, lines), "");
          EXPECT_LE(fs::file_size(path), PngRoom(shape));
          const ReadPng read = Read(path);
          ASSERT_EQ(read.problem, "");
          EXPECT_EQ(read.width, width);
          EXPECT_EQ(read.height, height);
          EXPECT_EQ(read.depth, f.bits == 1 ? 1 : 8);
          EXPECT_EQ(read.colour, f.bits == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY);
          EXPECT_EQ(read.interlace, PNG_INTERLACE_NONE);
          EXPECT_EQ(read.unit, PNG_RESOLUTION_METER);
          EXPECT_EQ(read.x_per_metre, 23622u);  // 600 dpi
          EXPECT_EQ(read.y_per_metre, 23622u);
          EXPECT_TRUE(read.lines == AsStored(given, f, width, bytes)) << "the pixels differ";
        }
      }
    }
  }
}

// A page's own data is written as it lies and stays as it was.
TEST(PngFile, APageInMemoryIsWrittenAndLeftUnchanged) {
  const platform::testing::TempMachineRoot root;
  std::vector<std::uint8_t> bits(3 * 40);
  std::mt19937 noise(9);
  for (std::uint8_t& b : bits) b = static_cast<std::uint8_t>(noise());
  const std::vector<std::uint8_t> before = bits;
  ASSERT_EQ(WritePng(root.directory() / "b.png", {19, 40, 1, 300, bits}), "");
  EXPECT_EQ(bits, before);
  const ReadPng read = Read(root.directory() / "b.png");
  ASSERT_EQ(read.problem, "");
  EXPECT_EQ(read.x_per_metre, 11811u);  // 300 dpi
  EXPECT_TRUE(read.lines == AsStored(bits, {"", 1, false, true}, 19, 3));
}

// Bilevel lines that differ only past their last pixel (a BMP row's
// padding, a stage's leftover bits) give the same file on every road.
TEST(PngFile, BitsPastTheLastPixelDoNotChangeTheFile) {
  const platform::testing::TempMachineRoot root;
  std::vector<std::uint8_t> clean(2 * 30), noisy;
  std::mt19937 noise(11);
  for (std::uint8_t& b : clean) b = static_cast<std::uint8_t>(noise() & 0xF8);  // 13 pixels a line
  noisy = clean;
  for (std::size_t at = 1; at < noisy.size(); at += 2) noisy[at] |= static_cast<std::uint8_t>(noise() & 0x07);
  ASSERT_EQ(WritePng(root.directory() / "clean.png", {13, 30, 1, 300, clean}), "");
  ASSERT_EQ(WritePng(root.directory() / "noisy.png", {13, 30, 1, 300, noisy}), "");
  auto bytes = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(bytes(root.directory() / "clean.png"), bytes(root.directory() / "noisy.png"));
}

// An encoding thread keeps its deflate and block room from side to side:
// a page written after a larger, noisier one on the same thread is the same
// file as the page written by a thread's first encode.
TEST(PngFile, APageIsTheSameFileWhateverTheThreadEncodedBefore) {
  const platform::testing::TempMachineRoot root;
  std::vector<std::uint8_t> page(std::size_t{3} * 700 * 90), noise_page(std::size_t{3} * 1500 * 300);
  std::mt19937 noise(13);
  for (std::size_t at = 0; at < page.size(); ++at) page[at] = static_cast<std::uint8_t>((at / 7) % 251);
  for (std::uint8_t& b : noise_page) b = static_cast<std::uint8_t>(noise());
  auto bytes = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::string first;
  std::thread([&] { first = WritePng(root.directory() / "first.png", {700, 90, 24, 300, page}); }).join();
  std::string later;
  std::thread([&] {
    later = WritePng(root.directory() / "noise.png", {1500, 300, 24, 300, noise_page});
    if (later.empty()) later = WritePng(root.directory() / "later.png", {700, 90, 24, 300, page});
  }).join();
  ASSERT_EQ(first, "");
  ASSERT_EQ(later, "");
  EXPECT_EQ(bytes(root.directory() / "first.png"), bytes(root.directory() / "later.png"));
}

// A claimed side's .part file gone while the side was encoded (its folder
// being removed) gives the system's cause; another file put at its name is
// named as such and never moved into place.
TEST(PngFile, APartFileRemovedOrReplacedMeanwhileIsToldApart) {
  const platform::testing::TempMachineRoot root;
  const std::vector<std::uint8_t> pixels(std::size_t{3} * 16 * 8, 0x80);
  struct Case {
    const char* name;
    bool replaced;
    const char* cause;
  };
  for (const Case& c : {Case{"removed", false, ": No such file or directory"},
                        Case{"replaced", true, ": its .part file was replaced by another program"}}) {
    SCOPED_TRACE(c.name);
    const fs::path path = root.directory() / (std::string(c.name) + ".png");
    std::optional<ClaimedSide> claimed;
    ASSERT_EQ(ClaimedSide::Claim(path, 4096, Existing::kReplace, claimed), "");
    fs::remove(path.string() + ".part");
    if (c.replaced) std::ofstream(path.string() + ".part") << "another program's";
    const std::string problem = claimed->Write(PageImage{16, 8, 24, 300, pixels});
    EXPECT_NE(problem.find("cannot put " + path.string() + " in place" + c.cause), std::string::npos) << problem;
    EXPECT_FALSE(fs::exists(path));
  }
}

// A device that takes nothing: the system's cause, as a full disk gives it.
TEST(PngFile, AFailedWriteGivesTheSystemsCause) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  std::vector<std::uint8_t> pixels(std::size_t{2551} * 3 * 200);
  std::mt19937 noise(5);
  for (std::uint8_t& b : pixels) b = static_cast<std::uint8_t>(noise());
  const PageImage page{2551, 200, 24, 300, pixels};
  const std::string said = EncodePng(full, {page, false, true, [&](std::uint32_t y) {
                                              return pixels.data() + std::size_t{y} * page.BytesPerLine();
                                            }});
  std::fclose(full);
  EXPECT_EQ(said, "No space left on device");
}

}  // namespace
}  // namespace mainjob
