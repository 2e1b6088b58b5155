// Stage 28 "Software gamma": every sample through its channel's table
// (channel c uses table c + 1 of the block).
#include <cstring>

#include "oemdriver/imageproc/imageproc_log.h"
#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stages/simd_target.h"
#include "oemdriver/imageproc/stages/stage_util.h"
#include "oemdriver/imageproc/stages/stages.h"

namespace oemdriver::imageproc {

namespace {

#if defined(DUNE9X_SIMD_X86)
// 64 samples through one 256-entry table held in four registers.
DUNE9X_TARGET_AVX512VBMI inline __m512i Lookup(const __m512i* table, __m512i in) {
  const __m512i low = _mm512_permutex2var_epi8(table[0], in, table[1]);
  const __m512i high = _mm512_permutex2var_epi8(table[2], in, table[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(in), low, high);
}

// All whole 64-byte steps of `n` samples of `channels` channels; returns the
// samples done. A step's first sample is of channel step % channels, since
// 64 leaves 1 over 3 and 0 over 1 and 2.
DUNE9X_TARGET_AVX512VBMI std::uint32_t GammaVbmi(const std::uint8_t* const* tables, std::uint32_t channels,
                                                 const std::uint8_t* in, std::uint32_t n, std::uint8_t* out) {
  bool one_table = true;
  for (std::uint32_t c = 1; c < channels; ++c) one_table = one_table && std::memcmp(tables[0], tables[c], 256) == 0;
  const std::uint32_t distinct = one_table ? 1 : channels;
  __m512i t[3][4];
  for (std::uint32_t c = 0; c < distinct; ++c) {
    for (int q = 0; q < 4; ++q) t[c][q] = _mm512_loadu_si512(tables[c] + 64 * q);
  }
  // Bits of the samples of channel c when a step starts at channel `phase`.
  __mmask64 of[3][3] = {};
  for (std::uint32_t phase = 0; phase < channels; ++phase) {
    for (std::uint32_t k = 0; k < 64; ++k) of[phase][(phase + k) % channels] |= __mmask64{1} << k;
  }
  std::uint32_t i = 0;
  for (std::uint32_t step = 0; i + 64 <= n; i += 64, ++step) {
    const std::uint32_t phase = channels == 3 ? step % 3 : 0;
    const __m512i v = _mm512_loadu_si512(in + i);
    __m512i r = Lookup(t[0], v);
    for (std::uint32_t c = 1; c < distinct; ++c) r = _mm512_mask_blend_epi8(of[phase][c], r, Lookup(t[c], v));
    _mm512_storeu_si512(out + i, r);
  }
  return i;
}
#endif

}  // namespace

void SoftwareGammaProcess(ImageProcessStage& stage) {
  const std::uint8_t* block = stage.Params;
  const auto bytes_per_pixel = param_io::Load<std::uint32_t>(block, 0);
  const auto pixel = param_io::Load<std::uint32_t>(block, 4);
  // Tables 1 to 3 exist, so at most three channels.
  if (bytes_per_pixel == 0 || bytes_per_pixel > 3) {
    stage.FailBadParameter();
    return;
  }
  const std::uint64_t bytes_per_line = std::uint64_t{bytes_per_pixel} * pixel;
  ImageProcLog(kImageProcPacketLogLevel, "BytesPerLine = %d", static_cast<int>(bytes_per_line));
  ImageProcLog(kImageProcPacketLogLevel, "Lines = %d", static_cast<int>(WholeLines(stage.InputSize, bytes_per_line)));
  const std::uint32_t n = stage.InputSize;
  if (!PrepareOutput(stage, n)) return;
  const std::uint8_t* in = stage.Input;
  std::uint8_t* out = stage.Output;
  const std::uint8_t* tables[3] = {block + SoftwareGammaParams::TableOffset(1),
                                   block + SoftwareGammaParams::TableOffset(2),
                                   block + SoftwareGammaParams::TableOffset(3)};
  std::uint32_t i = 0;
#if defined(DUNE9X_SIMD_X86)
  if ((stage.SimdFlags & kSimdAvx512Vbmi) != 0) i = GammaVbmi(tables, bytes_per_pixel, in, n, out);
#endif
  const std::uint8_t* t1 = tables[0];
  if (bytes_per_pixel == 1) {
    for (; i + 4 <= n; i += 4) {
      out[i] = t1[in[i]];
      out[i + 1] = t1[in[i + 1]];
      out[i + 2] = t1[in[i + 2]];
      out[i + 3] = t1[in[i + 3]];
    }
    for (; i < n; ++i) out[i] = t1[in[i]];
    return;
  }
  const std::uint8_t* t2 = tables[1];
  const std::uint8_t* t3 = tables[2];
  if (bytes_per_pixel == 3) {
    for (; i % 3 != 0 && i < n; ++i) out[i] = tables[i % 3][in[i]];
    for (; i + 6 <= n; i += 6) {
      out[i] = t1[in[i]];
      out[i + 1] = t2[in[i + 1]];
      out[i + 2] = t3[in[i + 2]];
      out[i + 3] = t1[in[i + 3]];
      out[i + 4] = t2[in[i + 4]];
      out[i + 5] = t3[in[i + 5]];
    }
    for (; i < n; ++i) out[i] = tables[i % 3][in[i]];
    return;
  }
  for (; i < n; ++i) out[i] = tables[i % 2][in[i]];
}

}  // namespace oemdriver::imageproc
