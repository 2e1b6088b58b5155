// A scanned side written as PNG by the sides' writer (Up filter, igzip level
// 1) against libpng at the setting the writer replaced (Up filter, zlib level
// 1, Z_RLE), one thread, into a file: milliseconds a side, bytes of the file
// (`png_bytes`) and the side's raw bytes a second. The sides are letter pages
// at 300 dpi of the kinds the road benchmarks scan (a photograph, text on
// paper, a page half black, a page with a dark foot), under the grain a
// sensor adds, in colour as the whole road hands them over (B,G,R lines), in
// gray and in line art.
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include "client/png_page.h"
#include "emulator/testing/page_images.h"

namespace {

using emulator::testing::PageKind;

constexpr std::uint32_t kWidth = emulator::testing::kLetterSheet.width;
constexpr std::uint32_t kHeight = emulator::testing::kLetterSheet.height;

// Text on paper: rows of glyph-like strokes of varying ink.
emulator::testing::PageImage TextPage() {
  emulator::testing::PageImage page = emulator::testing::MakePage({PageKind::kFlat, emulator::testing::kLetterSheet, 245});
  for (std::uint32_t row = 0; row < 60; ++row) {
    const std::uint32_t base = 150 + row * 50;
    for (std::uint32_t x = 150; x + 4 < kWidth - 150; x += 19) {
      const std::uint32_t n = (x * 7 + row * 13) % 23;
      if (n < 5) continue;
      for (std::uint32_t y = base; y < base + n + 8; ++y) {
        for (std::uint32_t t = 0; t < 3; ++t) {
          std::uint8_t* p = page.rgb.data() + (std::size_t{y} * kWidth + x + t) * 3;
          p[0] = p[1] = p[2] = static_cast<std::uint8_t>(20 + n * 3);
        }
      }
    }
  }
  return page;
}

struct Face {
  const char* name;
  emulator::testing::PageImage rgb;
};

// The faces, each under a deterministic grain of a few levels.
const std::vector<Face>& Faces() {
  static const std::vector<Face> faces = [] {
    std::vector<Face> f;
    f.push_back({"photo", emulator::testing::MakePage({PageKind::kPhoto, emulator::testing::kLetterSheet, 0, 3})});
    f.push_back({"text", TextPage()});
    f.push_back({"half_black", emulator::testing::MakePage({PageKind::kHalfBlack, emulator::testing::kLetterSheet})});
    f.push_back({"dark_foot", emulator::testing::MakePage({PageKind::kDarkFoot, emulator::testing::kLetterSheet, 40})});
    std::uint32_t grain = 0x2545F491u;
    for (Face& face : f) {
      for (std::uint8_t& sample : face.rgb.rgb) {
        grain = grain * 1664525u + 1013904223u;
        sample = static_cast<std::uint8_t>(std::clamp(sample + static_cast<int>(grain >> 29) - 4, 0, 255));
      }
    }
    return f;
  }();
  return faces;
}

enum Mode { kColour, kGray, kLineArt };

// A side's lines in the mode, as the road hands them to the writer.
struct Side {
  mainjob::PageImage shape;
  std::vector<std::uint8_t> pixels;
  bool bgr = false;

  mainjob::PageLines Lines() const {
    return {shape, bgr, true, [this](std::uint32_t y) {
              return pixels.data() + std::size_t{y} * shape.BytesPerLine();
            }};
  }
};

Side MakeSide(const Face& face, Mode mode) {
  Side side;
  side.shape = {kWidth, kHeight, mode == kColour ? 24u : mode == kGray ? 8u : 1u, 300, {}};
  const std::uint32_t bytes = side.shape.BytesPerLine();
  side.pixels.assign(std::size_t{bytes} * kHeight, 0);
  side.bgr = mode == kColour;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    const std::uint8_t* in = face.rgb.row(y);
    std::uint8_t* out = side.pixels.data() + std::size_t{y} * bytes;
    for (std::uint32_t x = 0; x < kWidth; ++x, in += 3) {
      const auto gray = static_cast<std::uint8_t>((in[0] * 299u + in[1] * 587u + in[2] * 114u + 500) / 1000);
      if (mode == kColour) {
        out[x * 3] = in[2], out[x * 3 + 1] = in[1], out[x * 3 + 2] = in[0];
      } else if (mode == kGray) {
        out[x] = gray;
      } else if (gray < 128) {
        out[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  return side;
}

// libpng at the setting the writer replaced.
bool LibpngEncode(std::FILE* file, const mainjob::PageLines& lines) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  const mainjob::PageImage& page = lines.shape;
  const int colour = page.bits_per_pixel == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
  png_set_IHDR(png, info, page.width, page.height, page.bits_per_pixel == 1 ? 1 : 8, colour, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const auto per_metre = static_cast<png_uint_32>(page.resolution * 10000.0 / 254.0 + 0.5);
  png_set_pHYs(png, info, per_metre, per_metre, PNG_RESOLUTION_METER);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_strategy(png, Z_RLE);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  if (page.bits_per_pixel == 1 && lines.one_is_black) png_set_invert_mono(png);
  if (page.bits_per_pixel == 24 && lines.bgr) png_set_bgr(png);
  for (std::uint32_t y = 0; y < page.height; ++y) png_write_row(png, const_cast<png_bytep>(lines.line(y)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// range(0): the face; range(1): the mode.
template <bool kLibpng>
void BM_PngSide(benchmark::State& state) {
  const Face& face = Faces()[static_cast<std::size_t>(state.range(0))];
  const Side side = MakeSide(face, static_cast<Mode>(state.range(1)));
  const mainjob::PageLines lines = side.Lines();
  std::FILE* file = std::tmpfile();
  if (file == nullptr) {
    state.SkipWithError("no temporary file");
    return;
  }
  long bytes = 0;
  for (auto _ : state) {
    std::rewind(file);
    const bool written = kLibpng ? LibpngEncode(file, lines) : mainjob::EncodePng(file, lines).empty();
    if (!written || std::fflush(file) != 0) {
      state.SkipWithError("the side was not written");
      break;
    }
    bytes = std::ftell(file);
  }
  std::fclose(file);
  state.SetLabel(std::string(face.name) + (state.range(1) == kColour ? " colour" : state.range(1) == kGray ? " gray" : " line art"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(side.pixels.size()));
  state.counters["png_bytes"] = static_cast<double>(bytes);
}

void Sides(benchmark::internal::Benchmark* bench) {
  for (int face = 0; face < 4; ++face) {
    for (int mode : {kColour, kGray, kLineArt}) bench->Args({face, mode});
  }
}

BENCHMARK_TEMPLATE(BM_PngSide, false)->Name("BM_IgzipSide")->Apply(Sides)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PngSide, true)->Name("BM_LibpngSide")->Apply(Sides)->Unit(benchmark::kMillisecond);

}  // namespace
