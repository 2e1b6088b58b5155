// PNG output: 8-bit RGB, 8-bit gray, or 1-bit gray with the scanner's
// "1 is black" turned into PNG's "1 is white"; each line against the one
// above (the Up filter), a block of lines at a time through the stream.
#include "client/png_page.h"

#include "client/png_stream.h"
#include "client/side_claim.h"
#include "platform/memory/map_in.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DUNE9X_SWAP_SSSE3 1
#endif

namespace mainjob {

namespace {

// Lines filtered a block at a time: big enough that a call into the
// compressor does real work, small enough to stay in the cache.
constexpr std::size_t kBlockBytes = 256 * 1024;
constexpr std::uint8_t kFilterUp = 2;

// `out` = `line` - `above`, byte by byte, and `line` becomes the next one's
// `above`; sixteen bytes a step.
void FilterUp(const std::uint8_t* line, std::uint8_t* above, std::uint8_t* out, std::size_t size) {
  using Bytes = std::uint8_t __attribute__((vector_size(16)));
  std::size_t i = 0;
  for (; i + sizeof(Bytes) <= size; i += sizeof(Bytes)) {
    Bytes now, before;
    std::memcpy(&now, line + i, sizeof now);
    std::memcpy(&before, above + i, sizeof before);
    const Bytes difference = now - before;
    std::memcpy(out + i, &difference, sizeof difference);
    std::memcpy(above + i, &now, sizeof now);
  }
  for (; i < size; ++i) {
    out[i] = static_cast<std::uint8_t>(line[i] - above[i]);
    above[i] = line[i];
  }
}

// `out` = `line` with the first and third byte of each pixel exchanged
// (B,G,R to R,G,B); `bytes` a multiple of three.
void SwapRedBlueScalar(const std::uint8_t* line, std::uint8_t* out, std::size_t bytes, std::size_t from) {
  for (std::size_t at = from; at < bytes; at += 3) {
    out[at] = line[at + 2];
    out[at + 1] = line[at + 1];
    out[at + 2] = line[at];
  }
}

#if defined(DUNE9X_SWAP_SSSE3)
// Four pixels a step, read and written sixteen bytes at a time; the four
// bytes past them are written again by the next step.
__attribute__((target("ssse3"))) void SwapRedBlueSsse3(const std::uint8_t* line, std::uint8_t* out,
                                                        std::size_t bytes) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
  std::size_t at = 0;
  for (; at + 16 <= bytes; at += 12) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_shuffle_epi8(pixels, order));
  }
  SwapRedBlueScalar(line, out, bytes, at);
}
#endif

void SwapRedBlue(const std::uint8_t* line, std::uint8_t* out, std::size_t bytes) {
#if defined(DUNE9X_SWAP_SSSE3)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) return SwapRedBlueSsse3(line, out, bytes);
#endif
  SwapRedBlueScalar(line, out, bytes, 0);
}

// The room of the thread's last side's filtered block: its bytes are
// written before they are read, and room made afresh for each side would be
// faulted in (and cleared) side after side.
std::vector<std::uint8_t>& KeptBlock() {
  thread_local std::vector<std::uint8_t> kept;
  return kept;
}

// One side's lines as PNG holds them, filtered; its buffers are sized once.
class FilteredLines {
 public:
  explicit FilteredLines(const PageLines& lines)
      : lines_(lines),
        bytes_(lines.shape.BytesPerLine()),
        block_lines_(std::clamp<std::size_t>(kBlockBytes / (bytes_ + 1), 1, lines.shape.height)),
        above_(bytes_, 0),
        block_(std::move(KeptBlock())) {
    block_.resize(block_lines_ * (bytes_ + 1));
    const PageImage& page = lines.shape;
    swap_ = page.bits_per_pixel == 24 && lines.bgr;
    bilevel_ = page.bits_per_pixel == 1;
    if (swap_ || bilevel_) own_.resize(bytes_);
    // The bits past the last pixel are zero, whatever the caller's held.
    if (bilevel_ && page.width % 8 != 0) last_mask_ = static_cast<std::uint8_t>(0xFF << (8 - page.width % 8));
  }

  // Lines [first, first + count) filtered into the block; their bytes.
  std::span<std::uint8_t> Block(std::uint32_t first, std::uint32_t count) {
    std::uint8_t* out = block_.data();
    for (std::uint32_t y = first; y < first + count; ++y) {
      *out++ = kFilterUp;  // the first line's is the same as None's
      FilterUp(Prepared(y), above_.data(), out, bytes_);
      out += bytes_;
    }
    return {block_.data(), static_cast<std::size_t>(out - block_.data())};
  }

  std::uint32_t block_lines() const { return static_cast<std::uint32_t>(block_lines_); }

  ~FilteredLines() {
    if (KeptBlock().capacity() < block_.capacity()) KeptBlock() = std::move(block_);
  }
  FilteredLines(const FilteredLines&) = delete;
  FilteredLines& operator=(const FilteredLines&) = delete;

 private:
  // Line y as PNG holds it: the caller's own where it needs no change.
  const std::uint8_t* Prepared(std::uint32_t y) {
    const std::uint8_t* line = lines_.line(y);
    if (swap_) {
      SwapRedBlue(line, own_.data(), bytes_);
      return own_.data();
    }
    if (bilevel_) {
      const std::uint8_t flip = lines_.one_is_black ? 0xFF : 0x00;
      for (std::size_t at = 0; at < bytes_; ++at) own_[at] = line[at] ^ flip;
      own_[bytes_ - 1] &= last_mask_;
      return own_.data();
    }
    return line;
  }

  const PageLines& lines_;
  std::size_t bytes_;
  std::size_t block_lines_;
  bool swap_ = false;
  bool bilevel_ = false;
  std::uint8_t last_mask_ = 0xFF;
  std::vector<std::uint8_t> above_;  // the line above, as PNG holds it; zeros above the first
  std::vector<std::uint8_t> own_;    // a line changed for PNG
  std::vector<std::uint8_t> block_;  // filtered lines, each behind its filter byte
};

}  // namespace

void KeepPngRoom() {
  PngStream::KeepRoom();
  // A block of lines a side takes, unless a single line is longer.
  std::vector<std::uint8_t>& block = KeptBlock();
  if (block.capacity() >= kBlockBytes) return;
  block.reserve(kBlockBytes);
  platform::map_in(block.data(), block.capacity());
}

std::string EncodePng(std::FILE* file, const PageLines& lines) {
  const PageImage& page = lines.shape;
  if (page.width == 0 || page.height == 0) return "the page is empty";
  if (page.bits_per_pixel != 24 && page.bits_per_pixel != 8 && page.bits_per_pixel != 1) {
    return "unsupported pixel format";
  }
  if (!lines.line) return "the page has no lines";
  PngHeader header;
  header.width = page.width;
  header.height = page.height;
  header.depth = page.bits_per_pixel == 1 ? 1 : 8;
  header.colour = page.bits_per_pixel == 24 ? 2 : 0;
  header.pixels_per_metre = static_cast<std::uint32_t>(page.resolution * 10000.0 / 254.0 + 0.5);
  PngStream stream(file);
  std::string problem = stream.Begin(header);
  if (!problem.empty()) return problem;
  FilteredLines filtered(lines);
  for (std::uint32_t y = 0; y < page.height && problem.empty(); y += filtered.block_lines()) {
    const std::uint32_t count = std::min(filtered.block_lines(), page.height - y);
    problem = stream.Write(filtered.Block(y, count), y + count == page.height);
  }
  return problem;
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
