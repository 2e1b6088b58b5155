// Threshold packing of the bilevel stages, with an SSE2 body.
#include "oemdriver/imageproc/stages/bilevel_packer.h"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace oemdriver::imageproc {

namespace {

// Bit order reversed: movemask numbers pixels from the least significant bit.
constexpr std::array<std::uint8_t, 256> kReversed = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    unsigned r = 0;
    for (unsigned b = 0; b < 8; ++b) r |= ((v >> b) & 1u) << (7 - b);
    table[v] = static_cast<std::uint8_t>(r);
  }
  return table;
}();

}  // namespace

std::uint32_t PackAboveThresholds(BilevelCarry& carry, std::uint32_t pixels, const std::uint8_t* in,
                                  const std::uint8_t* thresholds, std::uint8_t* out) {
  const auto white = [in, thresholds](std::uint32_t j, std::uint32_t bit) { return thresholds[bit] < in[j]; };
  // Fill a pending byte first, so the body starts on a byte boundary.
  std::uint32_t head = carry.count == 0 ? 0 : 8 - carry.count;
  if (head > pixels) head = pixels;
  std::uint32_t written = PackBilevel(carry, head, out, white);
  std::uint32_t j = head;
#if defined(__SSE2__)
  if (carry.count == 0) {
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    __m128i limit = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(thresholds));
    limit = _mm_xor_si128(_mm_unpacklo_epi64(limit, limit), flip);
    for (; j + 16 <= pixels; j += 16) {
      const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j)), flip);
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, limit)));
      out[written++] = static_cast<std::uint8_t>(~kReversed[mask & 0xFF]);
      out[written++] = static_cast<std::uint8_t>(~kReversed[mask >> 8]);
    }
  }
#endif
  const std::uint8_t* rest = in + j;
  written += PackBilevel(carry, pixels - j, out + written, [rest, thresholds](std::uint32_t k, std::uint32_t bit) {
    return thresholds[bit] < rest[k];
  });
  return written;
}

}  // namespace oemdriver::imageproc
