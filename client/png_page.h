// One scanned page side as a PNG file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace mainjob {

struct PageImage {
  std::uint32_t width = 0;   // pixels
  std::uint32_t height = 0;  // lines
  // 24: R,G,B; 8: gray; 1: bilevel, 1 = black, most significant bit first.
  std::uint32_t bits_per_pixel = 24;
  std::uint32_t resolution = 300;
  std::span<const std::uint8_t> data;  // height lines of BytesPerLine()

  std::uint32_t BytesPerLine() const { return (width * bits_per_pixel + 7) / 8; }
};

// A page handed to the encoder a line at a time, top line first, so that it
// can be encoded where it lies (a BMP image's rows, bottom-up, as B,G,R).
struct PageLines {
  PageImage shape;  // its data unused
  bool bgr = false;           // 24-bit lines hold B,G,R
  bool one_is_black = true;   // 1-bit lines: 1 is black (else white)
  // Line y (shape.BytesPerLine() bytes); good until the next call.
  std::function<const std::uint8_t*(std::uint32_t y)> line;
};

// Whether a page may take the place of a file of its name.
enum class Existing { kReplace, kKeep };

// Writes the page beside `path` (a `.part` file made new, never through a
// link) and renames it into place, so that a file of that name is always a
// whole page; with kKeep a file already there stays and the page is refused. Empty on success, else the reason, naming the
// file and the cause ("... page-001-front.png: No space left on device").
std::string WritePng(const std::filesystem::path& path, const PageImage& page, Existing existing = Existing::kReplace);
std::string WritePngLines(const std::filesystem::path& path, const PageLines& page,
                          Existing existing = Existing::kReplace);

// Encodes the page into `file`; empty, or the cause: the system's text for a
// failed write, else the encoder's.
std::string EncodePng(std::FILE* file, const PageLines& lines);

// Makes the calling thread's room for encoding sides now (the deflate state,
// the chunk and the filtered lines' block), its pages in: a thread that makes
// it at its first side faults it in, hundreds of pages, while the scan goes
// on. Kept by the thread for every side it encodes.
void KeepPngRoom();

}  // namespace mainjob
