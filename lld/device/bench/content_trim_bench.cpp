// The trailing-background search over a chunk of colour background lines at
// 300 dpi (letter width), which it walks whole: the search's most common
// cost on a page with margins.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "lld/device/content_trim.h"

namespace {

constexpr std::uint32_t kBytesPerLine = 2550 * 3;
constexpr std::uint32_t kLines = 64;

void BM_LastContentLineOverBackground(benchmark::State& state) {
  std::vector<std::uint8_t> chunk(std::size_t{kBytesPerLine} * kLines);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(20 + i % 7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(lld::LastContentLine(chunk.data(), chunk.size(), kBytesPerLine, 24, 0, kLines, 0, 40));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(chunk.size()));
}
BENCHMARK(BM_LastContentLineOverBackground);

}  // namespace
