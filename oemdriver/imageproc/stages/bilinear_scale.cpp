// Stage 19 "Bilinear Scale": two-tap interpolation across and down the page.
// The horizontal table is fixed; the vertical one is built per packet and its
// position carries into the next packet, reading back into a history of the
// last source lines.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

#include "oemdriver/imageproc/simd_flags.h"
#include "oemdriver/imageproc/stage_params.h"
#include "oemdriver/imageproc/stages/bilinear_rows.h"
#include "oemdriver/imageproc/stages/bilinear_weights.h"
#include "oemdriver/imageproc/stages/scale_common.h"
#include "oemdriver/imageproc/stages/stage_util.h"
#include "oemdriver/imageproc/stages/stages.h"

namespace oemdriver::imageproc {

namespace {

constexpr std::uint32_t kOne = 1u << 23;

// Two taps of one output pixel: byte offsets of the source pixels and the
// weights all its channels share. A tap without weight points at the first
// tap's pixel, so it never reads past the line.
struct HorizontalTaps {
  std::vector<std::uint32_t> first, second;
  std::vector<std::uint32_t> weight_first, weight_second;  // integer path, summing to 2^23
  std::vector<float> fweight_first, fweight_second;      // float path
};

struct VerticalTap {
  std::int64_t line;
  std::uint32_t weight;  // integer path
  float fweight;         // float path
};

struct BilinearState : StagePrivate {
  ScaleParams params;
  std::uint32_t channels = 1;
  std::uint64_t src_line_bytes = 0, dst_line_bytes = 0;
  bool float_weights = false;
  bool sse41 = false;  // same results, four samples at a time
  std::uint32_t simd_flags = 0;
  // Leading output pixels whose taps both have a fourth byte in the line, so
  // the processor variants may read whole words.
  std::uint32_t word_pixels = 0;
  AcrossGroups groups;  // where the weights allow the 16-bit variant
  bool use_groups = false;
  double vertical_step = 0;
  HorizontalTaps horizontal;
  LineHistory history;
  BilinearWeightTable vertical_table;  // grows, reused per packet
  std::vector<VerticalTap> vertical;   // two per output line
  // Horizontally interpolated rows of two source lines, reused within a packet
  // (integer path: the accumulator's integer part, all the vertical pass uses).
  std::vector<std::uint8_t> rows[2];
  std::vector<float> frows[2];
  std::int64_t row_line[2] = {};
  bool row_valid[2] = {};
  // Page state.
  ScaleLineCounter counter;
  double carry = 0;
  bool first_output = true;
};

// Integer weights of a tap pair: the second truncated, the first its
// complement, so a flat area keeps its value.
void IntegerPair(double w_second, std::uint32_t& a, std::uint32_t& b) {
  b = static_cast<std::uint32_t>(std::clamp(w_second, 0.0, 1.0) * kBilinearIntegerScale);
  a = kOne - b;
}

// The table holds one entry per channel; all channels of a pixel share its
// positions and weights (the first output's sample-0 rule gives channel 0
// the weights that its neighbours get at position 0), so one entry per pixel
// is kept.
void BuildHorizontal(BilinearState& st) {
  const ScaleParams& p = st.params;
  BilinearWeightTable table;
  const double step = static_cast<double>(p.dwSrcWidth) / p.dwDestWidth;
  BuildBilinearWeights(table, p.dwDestWidth, p.dwSrcWidth, step, 0.0, true, st.channels);
  const std::size_t pixels = p.dwDestWidth;
  HorizontalTaps& h = st.horizontal;
  h.first.resize(pixels);
  h.second.resize(pixels);
  h.weight_first.resize(pixels);
  h.weight_second.resize(pixels);
  h.fweight_first.resize(pixels);
  h.fweight_second.resize(pixels);
  const std::uint32_t c = st.channels;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::size_t e = (i * c + (c - 1)) * table.taps;
    const double w2 = table.weight[e + 1];
    const auto pixel_of = [c](std::int64_t sample) { return static_cast<std::uint32_t>(sample / c * c); };
    h.first[i] = pixel_of(table.source[e]);
    h.second[i] = w2 != 0.0 ? pixel_of(table.source[e + 1]) : h.first[i];
    IntegerPair(w2, h.weight_first[i], h.weight_second[i]);
    h.fweight_second[i] = static_cast<float>(w2);
    h.fweight_first[i] = 1.0f - h.fweight_second[i];
    if (std::uint64_t{std::max(h.first[i], h.second[i])} + 4 <= st.src_line_bytes && st.word_pixels == i) {
      st.word_pixels = static_cast<std::uint32_t>(i + 1);
    }
  }
}

const std::uint8_t* SourceLine(const BilinearState& st, const std::uint8_t* packet, std::int64_t line) {
  if (line >= 0) return packet + static_cast<std::uint64_t>(line) * st.src_line_bytes;
  const std::int64_t h = st.history.Capacity();
  return st.history.Line(static_cast<std::uint32_t>(std::max<std::int64_t>(line + h, 0)));
}

// The horizontally interpolated row of a source line, from the two-line cache.
template <bool kFloat>
const void* Row(BilinearState& st, const std::uint8_t* packet, std::int64_t line) {
  for (int s = 0; s < 2; ++s) {
    if (st.row_valid[s] && st.row_line[s] == line) {
      return kFloat ? static_cast<const void*>(st.frows[s].data()) : static_cast<const void*>(st.rows[s].data());
    }
  }
  // Replace the slot that the older line occupies.
  const int s = !st.row_valid[0] ? 0 : (!st.row_valid[1] ? 1 : (st.row_line[0] < st.row_line[1] ? 0 : 1));
  st.row_valid[s] = true;
  st.row_line[s] = line;
  const std::uint8_t* src = SourceLine(st, packet, line);
  const HorizontalTaps& h = st.horizontal;
  const std::size_t pixels = h.first.size();
  const std::uint32_t c = st.channels;
  if constexpr (kFloat) {
    float* row = st.frows[s].data();
    for (std::size_t i = 0; i < pixels; ++i, row += c) {
      const std::uint8_t* a = src + h.first[i];
      const std::uint8_t* b = src + h.second[i];
      for (std::uint32_t j = 0; j < c; ++j) row[j] = a[j] * h.fweight_first[i] + b[j] * h.fweight_second[i];
    }
    return st.frows[s].data();
  } else {
    std::uint8_t* row = st.rows[s].data();
    const std::uint32_t* first = h.first.data();
    const std::uint32_t* second = h.second.data();
    const std::uint32_t* wa = h.weight_first.data();
    const std::uint32_t* wb = h.weight_second.data();
    const std::size_t done = st.use_groups
                                 ? AcrossGroupsKernel(src, st.groups, c, row, st.simd_flags)
                                 : BilinearAcrossKernel(src, {first, second, wa, wb}, st.word_pixels, c, row, st.simd_flags);
    if (c == 3) {
      row += done * 3;
      for (std::size_t i = done; i < pixels; ++i, row += 3) {
        const std::uint8_t* a = src + first[i];
        const std::uint8_t* b = src + second[i];
        const std::uint32_t w1 = wa[i], w2 = wb[i];
        row[0] = static_cast<std::uint8_t>((a[0] * w1 + b[0] * w2) >> 23);
        row[1] = static_cast<std::uint8_t>((a[1] * w1 + b[1] * w2) >> 23);
        row[2] = static_cast<std::uint8_t>((a[2] * w1 + b[2] * w2) >> 23);
      }
    } else {
      for (std::size_t i = done; i < pixels; ++i) {
        row[i] = static_cast<std::uint8_t>((src[first[i]] * wa[i] + src[second[i]] * wb[i]) >> 23);
      }
    }
    return st.rows[s].data();
  }
}

// Vertical blend of two rows.
void BlendRows(const std::uint8_t* r1, const std::uint8_t* r2, std::uint32_t w1, std::uint32_t w2, std::uint8_t* out,
               std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<std::uint8_t>((w1 * r1[k] + w2 * r2[k]) >> 23);
}

#if defined(__i386__) || defined(__x86_64__)
// The same blend four samples at a time with SSE4.1's 32-bit multiply.
__attribute__((target("sse4.1"))) void BlendRowsSse41(const std::uint8_t* r1, const std::uint8_t* r2,
                                                       std::uint32_t w1, std::uint32_t w2, std::uint8_t* out,
                                                       std::size_t n) {
  const __m128i vw1 = _mm_set1_epi32(static_cast<int>(w1));
  const __m128i vw2 = _mm_set1_epi32(static_cast<int>(w2));
  std::size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r2 + k));
    __m128i lanes[4];
    const __m128i a0 = _mm_cvtepu8_epi32(a), a1 = _mm_cvtepu8_epi32(_mm_srli_si128(a, 4));
    const __m128i a2 = _mm_cvtepu8_epi32(_mm_srli_si128(a, 8)), a3 = _mm_cvtepu8_epi32(_mm_srli_si128(a, 12));
    const __m128i b0 = _mm_cvtepu8_epi32(b), b1 = _mm_cvtepu8_epi32(_mm_srli_si128(b, 4));
    const __m128i b2 = _mm_cvtepu8_epi32(_mm_srli_si128(b, 8)), b3 = _mm_cvtepu8_epi32(_mm_srli_si128(b, 12));
    lanes[0] = _mm_srli_epi32(_mm_add_epi32(_mm_mullo_epi32(a0, vw1), _mm_mullo_epi32(b0, vw2)), 23);
    lanes[1] = _mm_srli_epi32(_mm_add_epi32(_mm_mullo_epi32(a1, vw1), _mm_mullo_epi32(b1, vw2)), 23);
    lanes[2] = _mm_srli_epi32(_mm_add_epi32(_mm_mullo_epi32(a2, vw1), _mm_mullo_epi32(b2, vw2)), 23);
    lanes[3] = _mm_srli_epi32(_mm_add_epi32(_mm_mullo_epi32(a3, vw1), _mm_mullo_epi32(b3, vw2)), 23);
    const __m128i lo = _mm_packus_epi32(lanes[0], lanes[1]);
    const __m128i hi = _mm_packus_epi32(lanes[2], lanes[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(lo, hi));
  }
  BlendRows(r1 + k, r2 + k, w1, w2, out + k, n - k);
}
#endif

template <bool kFloat>
void Interpolate(BilinearState& st, const std::uint8_t* packet, std::uint32_t count, std::uint8_t* out) {
  const std::size_t n = st.dst_line_bytes;
  st.row_valid[0] = st.row_valid[1] = false;
  for (std::uint32_t i = 0; i < count; ++i, out += st.dst_line_bytes) {
    const VerticalTap& t1 = st.vertical[2 * i];
    const VerticalTap& t2 = st.vertical[2 * i + 1];
    const bool use2 = kFloat ? t2.fweight != 0.0f : t2.weight != 0;
    const bool use1 = kFloat ? t1.fweight != 0.0f : t1.weight != 0;
    if constexpr (kFloat) {
      const float* r1 = use1 ? static_cast<const float*>(Row<true>(st, packet, t1.line)) : nullptr;
      const float* r2 = use2 ? static_cast<const float*>(Row<true>(st, packet, t2.line)) : nullptr;
      for (std::size_t k = 0; k < n; ++k) {
        float acc = 0;
        if (use1) acc += t1.fweight * r1[k];
        if (use2) acc += t2.fweight * r2[k];
        out[k] = acc > 255.0f ? 255 : static_cast<std::uint8_t>(acc);
      }
    } else {
      const auto* r1 = use1 ? static_cast<const std::uint8_t*>(Row<false>(st, packet, t1.line)) : nullptr;
      const auto* r2 = use2 ? static_cast<const std::uint8_t*>(Row<false>(st, packet, t2.line)) : nullptr;
      const std::uint32_t w1 = t1.weight, w2 = t2.weight;
      if (use1 && use2) {
        const std::uint64_t done = BilinearDownKernel(r1, r2, w1, w2, out, n, st.simd_flags);
        if (done > 0) {
          BlendRows(r1 + done, r2 + done, w1, w2, out + done, n - done);
          continue;
        }
#if defined(__i386__) || defined(__x86_64__)
        if (st.sse41) {
          BlendRowsSse41(r1, r2, w1, w2, out, n);
          continue;
        }
#endif
        BlendRows(r1, r2, w1, w2, out, n);
      } else if (use1 && w1 == kOne) {
        std::memcpy(out, r1, n);  // a single tap of weight one is the row itself
      } else {
        const std::uint8_t* r = use1 ? r1 : r2;
        const std::uint32_t w = use1 ? w1 : w2;
        if (r == nullptr) {
          std::memset(out, 0, n);
          continue;
        }
        for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<std::uint8_t>((w * r[k]) >> 23);
      }
    }
  }
}

}  // namespace

void BilinearScaleInit(ImageProcessStage& stage) {
  const auto p = ScaleParams::Read(stage.Params);
  if (!ScaleParamsUsable(p) || !ScaleParamsWithinLimits(p)) {
    stage.FailBadParameter();
    return;
  }
  if (!InitState<BilinearState>(stage)) return;
  auto& st = stage.PrivateAs<BilinearState>();
  st.params = p;
  st.channels = p.BytesPerPixel();
  st.src_line_bytes = std::uint64_t{p.dwSrcWidth} * st.channels;
  st.dst_line_bytes = std::uint64_t{p.dwDestWidth} * st.channels;
  st.float_weights = (stage.SimdFlags & kSimdSse) != 0 && (stage.SimdFlags & kSimdSse2) == 0;
  st.sse41 = (stage.SimdFlags & kSimdSse41) != 0;
  st.simd_flags = stage.SimdFlags;
  const std::uint64_t ratio = p.blYByRate ? p.YRateDenominator / p.YRateNumerator : p.dwSrcLength / p.dwDestLength;
  const std::uint64_t history_lines = ratio + 1;
  if (!HistoryWithinLimits(history_lines, st.src_line_bytes)) {
    stage.FailBadParameter();
    return;
  }
  if (p.blYByRate) {
    st.vertical_step = static_cast<double>(p.YRateDenominator) / p.YRateNumerator;
  } else {
    st.vertical_step = p.dwDestLength > 1 ? static_cast<double>(p.dwSrcLength - 1) / (p.dwDestLength - 1)
                                          : static_cast<double>(p.dwSrcLength);
  }
  try {
    if (history_lines > 0xFFFF || !st.history.Allocate(static_cast<std::uint32_t>(history_lines), st.src_line_bytes)) {
      stage.FailOutOfMemory();
      return;
    }
    st.history.Clear();
    BuildHorizontal(st);
    const HorizontalTaps& h = st.horizontal;
    st.use_groups = BuildAcrossGroups({h.first.data(), h.second.data(), h.weight_first.data(), h.weight_second.data()},
                                      p.dwDestWidth, st.channels, st.src_line_bytes,
                                      AcrossGroupsWindow(st.simd_flags), st.groups);
    for (auto& r : st.rows) r.resize(st.dst_line_bytes + 16);  // the variants store whole registers
    if (st.float_weights) {
      for (auto& r : st.frows) r.resize(st.dst_line_bytes);
    }
  } catch (const std::bad_alloc&) {
    stage.FailOutOfMemory();
  }
}

void BilinearScaleBeginPage(ImageProcessStage& stage) {
  auto& st = stage.PrivateAs<BilinearState>();
  st.counter = {};
  st.carry = 0;
  st.first_output = true;
}

void BilinearScaleExit(ImageProcessStage& stage) { stage.Private.reset(); }

void BilinearScaleProcess(ImageProcessStage& stage) {
  auto& st = stage.PrivateAs<BilinearState>();
  const std::uint32_t lines = WholeLines(stage.InputSize, st.src_line_bytes);
  std::uint32_t count = st.counter.Next(st.params, lines);
  if (lines > 0 && st.counter.output_so_far == 0) {
    count = 1;  // the first packet of a page always gives a line
    st.counter.output_so_far = 1;
  }
  if (!PrepareOutput(stage, count * st.dst_line_bytes)) return;
  if (count == 0) {
    // The position moves on past the packet's lines even without output.
    st.carry += lines;
  } else {
    try {
      st.carry = BuildBilinearWeights(st.vertical_table, count, lines, st.vertical_step, st.carry, st.first_output, 1);
      st.vertical.resize(std::size_t{count} * 2);
    } catch (const std::bad_alloc&) {
      stage.FailOutOfMemory();
      return;
    }
    st.first_output = false;
    const BilinearWeightTable& vt = st.vertical_table;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t e = std::size_t{i} * vt.taps;
      const double w1 = vt.weight[e], w2 = vt.weight[e + 1];
      VerticalTap& a = st.vertical[2 * i];
      VerticalTap& b = st.vertical[2 * i + 1];
      a.line = std::max<std::int64_t>(vt.source[e], -static_cast<std::int64_t>(st.history.Capacity()));
      b.line = w2 != 0.0 ? std::max<std::int64_t>(vt.source[e + 1], a.line) : a.line;
      IntegerPair(w2, a.weight, b.weight);
      if (w2 == 0.0) {
        a.weight = w1 != 0.0 ? kOne : 0;
        b.weight = 0;
      }
      b.fweight = static_cast<float>(w2);
      a.fweight = w1 != 0.0 ? 1.0f - b.fweight : 0.0f;
    }
    if (st.float_weights) {
      Interpolate<true>(st, stage.Input, count, stage.Output);
    } else {
      Interpolate<false>(st, stage.Input, count, stage.Output);
    }
  }
  st.history.Push(stage.Input, lines);
}

}  // namespace oemdriver::imageproc
