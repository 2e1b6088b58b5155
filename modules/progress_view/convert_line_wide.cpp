// AVX-512 VBMI line conversion; on other processors (and builds) it converts
// nothing and the scalar loops do all.
#include "modules/progress_view/convert_line_wide.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#define DUNE9X_WIDE_LINES 1
#define DUNE9X_TARGET_VBMI __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))
#include <cstdint>
#endif

namespace progress_view {

#if defined(DUNE9X_WIDE_LINES)

namespace {

// 64 pixels a step, in three full registers, so no load waits on a masked
// store before it: the pixels are gathered into four groups of 16 (red and
// blue exchanged on the way when asked), looked up, and spread back.
constexpr std::size_t kStep = 192;

struct alignas(64) Index {
  std::uint8_t byte[64];
};

// Group k's byte i (i < 48) from byte 48k + i of the step, or from its
// pixel's other end when swapping, as an index into the registers
// `first`, `first` + 1 of the step.
constexpr Index Gather(int k, bool swap) {
  const int first = k < 2 ? 0 : 1;
  Index index{};
  for (int i = 0; i < 64; ++i) {
    const int in_group = i < 48 ? (swap ? i - i % 3 + 2 - i % 3 : i) : 0;
    index.byte[i] = static_cast<std::uint8_t>(48 * k + in_group - 64 * first);
  }
  return index;
}

// Register j of the step from groups j and j + 1.
constexpr Index Spread(int j) {
  const int taken = 48 - 16 * j;  // bytes of group j still to place
  Index index{};
  for (int i = 0; i < 64; ++i) index.byte[i] = static_cast<std::uint8_t>(i < taken ? 16 * j + i : 64 + i - taken);
  return index;
}

constexpr Index kGather[2][4] = {{Gather(0, false), Gather(1, false), Gather(2, false), Gather(3, false)},
                                 {Gather(0, true), Gather(1, true), Gather(2, true), Gather(3, true)}};
constexpr Index kSpread[3] = {Spread(0), Spread(1), Spread(2)};

// The bytes of a group that are pixel byte `k` (0, 1 or 2).
constexpr __mmask64 ChannelMask(int k) {
  __mmask64 mask = 0;
  for (int i = k; i < 48; i += 3) mask |= __mmask64{1} << i;
  return mask;
}

DUNE9X_TARGET_VBMI __m512i Load(const Index& index) { return _mm512_load_si512(index.byte); }

// The 256 entries of a table, in four registers.
struct Table {
  __m512i part[4];
};

DUNE9X_TARGET_VBMI Table LoadTable(const std::uint8_t* table) {
  return {{_mm512_loadu_si512(table), _mm512_loadu_si512(table + 64), _mm512_loadu_si512(table + 128),
           _mm512_loadu_si512(table + 192)}};
}

// Each byte of `v` looked up: the low seven bits pick within a half, the top bit the half.
DUNE9X_TARGET_VBMI __m512i Lookup(__m512i v, const Table& t) {
  const __m512i low = _mm512_permutex2var_epi8(t.part[0], v, t.part[1]);
  const __m512i high = _mm512_permutex2var_epi8(t.part[2], v, t.part[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
}

// The three tables, in the order of a pixel's bytes as written.
struct PixelTables {
  Table blue, green, red;
};

DUNE9X_TARGET_VBMI inline __m512i MapGroup(__m512i group, const PixelTables* tables) {
  if (tables == nullptr) return group;
  __m512i out = Lookup(group, tables->blue);
  out = _mm512_mask_mov_epi8(out, ChannelMask(1), Lookup(group, tables->green));
  return _mm512_mask_mov_epi8(out, ChannelMask(2), Lookup(group, tables->red));
}

// Each step's four pixel groups through the tables (none: only gathered and
// spread back), in place.
DUNE9X_TARGET_VBMI std::size_t EachStep(std::uint8_t* line, std::size_t bytes, bool swap, const PixelTables* tables) {
  const Index* gather = kGather[swap ? 1 : 0];
  const __m512i g0 = Load(gather[0]), g1 = Load(gather[1]), g2 = Load(gather[2]), g3 = Load(gather[3]);
  const __m512i s0 = Load(kSpread[0]), s1 = Load(kSpread[1]), s2 = Load(kSpread[2]);
  const std::size_t end = bytes / kStep * kStep;
  for (std::size_t at = 0; at < end; at += kStep) {
    const __m512i v0 = _mm512_loadu_si512(line + at);
    const __m512i v1 = _mm512_loadu_si512(line + at + 64);
    const __m512i v2 = _mm512_loadu_si512(line + at + 128);
    const __m512i a = MapGroup(_mm512_permutex2var_epi8(v0, g0, v1), tables);
    const __m512i b = MapGroup(_mm512_permutex2var_epi8(v0, g1, v1), tables);
    const __m512i c = MapGroup(_mm512_permutex2var_epi8(v1, g2, v2), tables);
    const __m512i d = MapGroup(_mm512_permutex2var_epi8(v1, g3, v2), tables);
    _mm512_storeu_si512(line + at, _mm512_permutex2var_epi8(a, s0, b));
    _mm512_storeu_si512(line + at + 64, _mm512_permutex2var_epi8(b, s1, c));
    _mm512_storeu_si512(line + at + 128, _mm512_permutex2var_epi8(c, s2, d));
  }
  return end;
}

}  // namespace

bool WideLinesSupported() {
  static const bool supported = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
  return supported;
}

DUNE9X_TARGET_VBMI std::size_t MapPixelsWide(const std::uint8_t* table, std::uint8_t* line, std::size_t bytes,
                                              bool swap) {
  const PixelTables tables{LoadTable(table + 512), LoadTable(table + 256), LoadTable(table)};
  return EachStep(line, bytes, swap, &tables);
}

DUNE9X_TARGET_VBMI std::size_t MapBytesWide(const std::uint8_t* table, std::uint8_t* line, std::size_t bytes) {
  const Table t = LoadTable(table);
  const std::size_t end = bytes / 64 * 64;
  for (std::size_t at = 0; at < end; at += 64) {
    _mm512_storeu_si512(line + at, Lookup(_mm512_loadu_si512(line + at), t));
  }
  return end;
}

DUNE9X_TARGET_VBMI std::size_t SwapRedBlueWide(std::uint8_t* line, std::size_t bytes) {
  return EachStep(line, bytes, true, nullptr);
}

#else

bool WideLinesSupported() { return false; }
std::size_t MapPixelsWide(const std::uint8_t*, std::uint8_t*, std::size_t, bool) { return 0; }
std::size_t MapBytesWide(const std::uint8_t*, std::uint8_t*, std::size_t) { return 0; }
std::size_t SwapRedBlueWide(std::uint8_t*, std::size_t) { return 0; }

#endif

}  // namespace progress_view
