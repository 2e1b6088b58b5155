// PNG output through libpng: 8-bit RGB, 8-bit gray, or 1-bit gray with the
// scanner's "1 is black" turned into PNG's "1 is white".
#include "tools/main_job/png_page.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

namespace mainjob {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file != nullptr) std::fclose(file);
  }
};

std::string WriteStream(std::FILE* file, const PageLines& lines) {
  const PageImage& page = lines.shape;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return "libpng cannot start";
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return "libpng failed to write the page";
  }
  png_init_io(png, file);
  const int colour = page.bits_per_pixel == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
  const int depth = page.bits_per_pixel == 1 ? 1 : 8;
  png_set_IHDR(png, info, page.width, page.height, depth, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  const png_uint_32 per_metre = static_cast<png_uint_32>(page.resolution * 10000.0 / 254.0 + 0.5);
  png_set_pHYs(png, info, per_metre, per_metre, PNG_RESOLUTION_METER);
  // Lossless and fast: each line against the one above, runs of equal bytes
  // (paper, and the zeros of unchanged lines) deflated without a match search;
  // the default adaptive filters with a full search cost several times the time.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_strategy(png, Z_RLE);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  // libpng transforms its own copy of each line: the caller's stay as they are.
  if (depth == 1 && lines.one_is_black) png_set_invert_mono(png);
  if (depth == 8 && colour == PNG_COLOR_TYPE_RGB && lines.bgr) png_set_bgr(png);
  for (std::uint32_t y = 0; y < page.height; ++y) png_write_row(png, const_cast<png_bytep>(lines.line(y)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return {};
}

}  // namespace

std::string WritePng(const std::filesystem::path& path, const PageImage& page) {
  if (page.data.size() < std::size_t{page.BytesPerLine()} * page.height) return "the page data is short";
  PageLines lines{page, false, true, [&page](std::uint32_t y) {
                    return page.data.data() + std::size_t{y} * page.BytesPerLine();
                  }};
  return WritePngLines(path, lines);
}

std::string WritePngLines(const std::filesystem::path& path, const PageLines& lines) {
  const PageImage& page = lines.shape;
  if (page.width == 0 || page.height == 0) return "the page is empty";
  if (page.bits_per_pixel != 24 && page.bits_per_pixel != 8 && page.bits_per_pixel != 1) {
    return "unsupported pixel format";
  }
  if (!lines.line) return "the page has no lines";
  const std::filesystem::path temp = path.string() + ".part";
  std::string problem;
  {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(temp.c_str(), "wb"));
    if (!file) return temp.string() + ": " + std::strerror(errno);
    problem = WriteStream(file.get(), lines);
    if (problem.empty() && (std::fflush(file.get()) != 0 || std::ferror(file.get()) != 0)) {
      problem = temp.string() + ": " + std::strerror(errno);
    }
  }
  std::error_code error;
  if (problem.empty()) std::filesystem::rename(temp, path, error);
  if (!problem.empty() || error) {
    std::filesystem::remove(temp, error);
    return problem.empty() ? path.string() + ": cannot rename into place" : problem;
  }
  return {};
}

}  // namespace mainjob
