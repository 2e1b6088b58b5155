// Threshold packing of the bilevel stages, with SSE2, SSSE3 and AVX2 bodies.
#include "oemdriver/imageproc/stages/bilevel_packer.h"

#include <array>

#include "oemdriver/imageproc/stages/simd_target.h"

namespace oemdriver::imageproc {

namespace {

// Bit order reversed: movemask numbers pixels from the least significant bit.
constexpr std::array<std::uint8_t, 256> kReversed = [] {
  // Filled at compile time and indexed by one movemask byte; PackBodySse2 needs it because SSE2
  // has no byte shuffle to reorder the pixels beforehand.
  std::array<std::uint8_t, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    unsigned r = 0;
    // Bit b moves to bit 7 - b: v = 6 has bits 1 and 2 set, which go to bits 6 and 5 and give
    // 0x60.
    for (unsigned b = 0; b < 8; ++b) r |= ((v >> b) & 1u) << (7 - b);
    table[v] = static_cast<std::uint8_t>(r);
  }
  return table;
}();

#if defined(DUNE9X_SIMD_X86)
// Sixteen pixels a step: a pixel is black where it does not exceed its
// threshold; each group of eight is put in reverse order before the sign bits
// are gathered, so the first pixel lands in the most significant bit.
DUNE9X_TARGET_SSE41 std::uint32_t PackBodySsse3(std::uint32_t pixels, const std::uint8_t* in,
                                                 const std::uint8_t* thresholds, std::uint8_t* out) {
  __m128i limit = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(thresholds));
  // The eight thresholds are repeated so that lane n is compared with thresholds[n % 8]. This
  // holds only if `in` starts at a byte boundary of the output.
  limit = _mm_unpacklo_epi64(limit, limit);
  const __m128i reverse = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  std::uint32_t j = 0;
  for (; j + 16 <= pixels; j += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j));
    // SSE has no unsigned byte comparison, but min(v, limit) == v means v <= limit. Against a
    // threshold of 128, pixel 128 is black and 129 is white.
    const __m128i black = _mm_cmpeq_epi8(_mm_min_epu8(v, limit), v);
    const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_shuffle_epi8(black, reverse)));
    out[j / 8] = static_cast<std::uint8_t>(mask);
    out[j / 8 + 1] = static_cast<std::uint8_t>(mask >> 8);
  }
  return j;
}

// Takes 64 pixels a step, then 32, so up to 31 pixels are left for the caller's plain loop.
DUNE9X_TARGET_AVX2 std::uint32_t PackBodyAvx2(std::uint32_t pixels, const std::uint8_t* in,
                                               const std::uint8_t* thresholds, std::uint8_t* out) {
  std::uint64_t eight;
  std::memcpy(&eight, thresholds, 8);
  const __m256i limit = _mm256_set1_epi64x(static_cast<long long>(eight));
  // The shuffle works within each 128-bit half, so the same pattern is given twice.
  const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,  //
                                           7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  std::uint32_t j = 0;
  for (; j + 64 <= pixels; j += 64) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j + 32));
    const __m256i b0 = _mm256_cmpeq_epi8(_mm256_min_epu8(v0, limit), v0);
    const __m256i b1 = _mm256_cmpeq_epi8(_mm256_min_epu8(v1, limit), v1);
    // Pixels 0 to 7 sit in the low byte of the mask, and that byte has to come first in the
    // output.
    StoreU32(out + j / 8, static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(b0, reverse))));
    StoreU32(out + j / 8 + 4, static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(b1, reverse))));
  }
  for (; j + 32 <= pixels; j += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j));
    const __m256i black = _mm256_cmpeq_epi8(_mm256_min_epu8(v, limit), v);
    StoreU32(out + j / 8, static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(black, reverse))));
  }
  return j;
}
#endif

#if defined(__SSE2__)
std::uint32_t PackBodySse2(std::uint32_t pixels, const std::uint8_t* in, const std::uint8_t* thresholds,
                           std::uint8_t* out) {
  // SSE2 compares bytes only as signed. Flipping the top bit of both sides keeps the unsigned
  // order: 0 becomes -128, 128 becomes 0 and 255 becomes 127.
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  __m128i limit = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(thresholds));
  limit = _mm_xor_si128(_mm_unpacklo_epi64(limit, limit), flip);
  std::uint32_t j = 0;
  for (; j + 16 <= pixels; j += 16) {
    const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j)), flip);
    // Here a set bit means white, the opposite of the other bodies, hence the inversion below.
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, limit)));
    // If only the first pixel is white, the mask byte is 0x01, reversed 0x80, inverted 0x7F: a
    // zero in the first position and seven black pixels.
    out[j / 8] = static_cast<std::uint8_t>(~kReversed[mask & 0xFF]);
    out[j / 8 + 1] = static_cast<std::uint8_t>(~kReversed[mask >> 8]);
  }
  return j;
}
#endif

// Whole bytes of pixels from a byte boundary; returns the pixels packed.
std::uint32_t PackBody(std::uint32_t pixels, const std::uint8_t* in, const std::uint8_t* thresholds,
                       std::uint8_t* out, std::uint32_t simd_flags) {
  switch (ChooseSimdLevel(simd_flags)) {
#if defined(DUNE9X_SIMD_X86)
    case SimdLevel::kAvx2: return PackBodyAvx2(pixels, in, thresholds, out);
    case SimdLevel::kSse41: return PackBodySsse3(pixels, in, thresholds, out);
#endif
    default: break;
  }
#if defined(__SSE2__)
  if ((simd_flags & kSimdSse2) != 0) return PackBodySse2(pixels, in, thresholds, out);
#endif
  (void)in, (void)thresholds, (void)out, (void)pixels;
  // Zero pixels packed is a valid answer; the caller then packs everything with the plain loop.
  return 0;
}

}  // namespace

// Works in three parts: head, vector body, tail. With 3 pixels pending and 47 new ones, the head
// takes 5 and completes a byte, a vector body takes 32 for four bytes, and the tail takes 10 for
// one byte plus 2 pending. That makes 6 bytes, as BytesFor(47) says.
std::uint32_t PackAboveThresholds(BilevelCarry& carry, std::uint32_t pixels, const std::uint8_t* in,
                                  const std::uint8_t* thresholds, std::uint8_t* out, std::uint32_t simd_flags) {
  // Strictly above the threshold is white, so an equal pixel is black, just as in the vector
  // bodies.
  const auto white = [in, thresholds](std::uint32_t j, std::uint32_t bit) { return thresholds[bit] < in[j]; };
  // Fill a pending byte first, so the body starts on a byte boundary.
  std::uint32_t head = carry.count == 0 ? 0 : 8 - carry.count;
  // A short packet may not complete the byte: 2 pending and 3 new pixels leave 5 pending and write
  // nothing.
  if (head > pixels) head = pixels;
  std::uint32_t written = PackBilevel(carry, head, out, white);
  std::uint32_t j = head;
  // A count still above zero means the head used up all pixels. The body must not run then, as its
  // thresholds assume that the first pixel is bit 0.
  if (carry.count == 0) {
    const std::uint32_t body = PackBody(pixels - j, in + j, thresholds, out + written, simd_flags);
    j += body;
    written += body / 8;
  }
  // PackBilevel numbers its pixels from 0 again, so the test needs a pointer moved past those
  // already packed.
  const std::uint8_t* rest = in + j;
  written += PackBilevel(carry, pixels - j, out + written, [rest, thresholds](std::uint32_t k, std::uint32_t bit) {
    return thresholds[bit] < rest[k];
  });
  return written;
}

}  // namespace oemdriver::imageproc
