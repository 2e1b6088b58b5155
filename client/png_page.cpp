// PNG output through libpng: 8-bit RGB, 8-bit gray, or 1-bit gray with the
// scanner's "1 is black" turned into PNG's "1 is white".
#include "client/png_page.h"

#include "client/side_claim.h"

#include <png.h>
#include <zlib.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

namespace mainjob {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file != nullptr) std::fclose(file);
  }
};

// What went wrong inside libpng: the system's error of a write, or libpng's
// own text; nothing goes to standard error.
struct StreamState {
  std::FILE* file = nullptr;
  int write_error = 0;
  std::string message;
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<StreamState*>(png_get_error_ptr(png));
  if (state->message.empty()) state->message = message;
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void WriteBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<StreamState*>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, length, state->file) != length) {
    state->write_error = errno != 0 ? errno : EIO;
    png_error(png, "write error");
  }
}

void FlushBytes(png_structp png) {
  auto* state = static_cast<StreamState*>(png_get_io_ptr(png));
  if (std::fflush(state->file) != 0 && state->write_error == 0) state->write_error = errno;
}

}  // namespace

std::string EncodePng(std::FILE* file, const PageLines& lines) {
  const PageImage& page = lines.shape;
  if (page.width == 0 || page.height == 0) return "the page is empty";
  if (page.bits_per_pixel != 24 && page.bits_per_pixel != 8 && page.bits_per_pixel != 1) {
    return "unsupported pixel format";
  }
  if (!lines.line) return "the page has no lines";
  StreamState state{file, 0, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnPngError, OnPngWarning);
  if (png == nullptr) return "libpng cannot start";
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    if (state.write_error != 0) return std::strerror(state.write_error);
    return "libpng failed to encode the page" + (state.message.empty() ? std::string() : ": " + state.message);
  }
  png_set_write_fn(png, &state, WriteBytes, FlushBytes);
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
  return state.write_error != 0 ? std::strerror(state.write_error) : std::string();
}

std::string WritePng(const std::filesystem::path& path, const PageImage& page, Existing existing) {
  if (page.data.size() < std::size_t{page.BytesPerLine()} * page.height) return "the page data is short";
  std::optional<ClaimedSide> claimed;
  const std::string refused = ClaimedSide::Claim(path, PngRoom(page), existing, claimed);
  return refused.empty() ? claimed->Write(page) : refused;
}

std::string WritePngLines(const std::filesystem::path& path, const PageLines& lines, Existing existing) {
  const PageImage& page = lines.shape;
  if (page.width == 0 || page.height == 0) return "the page is empty";
  if (page.bits_per_pixel != 24 && page.bits_per_pixel != 8 && page.bits_per_pixel != 1) {
    return "unsupported pixel format";
  }
  if (!lines.line) return "the page has no lines";
  std::optional<ClaimedSide> claimed;
  const std::string refused = ClaimedSide::Claim(path, PngRoom(page), existing, claimed);
  return refused.empty() ? claimed->Write(lines) : refused;
}

}  // namespace mainjob
