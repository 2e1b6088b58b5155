// Line conversion against a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "modules/progress_view/convert_line.h"

namespace {

using progress_view::ImageQualityRecord;

// Times the conversion of one scan line through a tone table, with a channel swap and a plain
// memcpy as yardsticks. BM_ConvertLine takes its table from Record, whose entries fall from 255 to
// 0 and start again every 256, so that 768 entries make three such ramps. The buffers are set up
// before each timed loop, and rates are given in bytes per second, which lets the shorter gray
// line stand beside the colour ones.
ImageQualityRecord Record(std::size_t size) {
  ImageQualityRecord r;
  r.table.resize(size);
  for (std::size_t i = 0; i < size; ++i) r.table[i] = static_cast<std::uint8_t>(255 - i % 256);
  return r;
}

// A 300 dpi letter-wide line: 2550 pixels.
constexpr std::size_t kPixels = 2550;

// range(0): the pixel format; range(1): 1 lets the processor's wide variant run.
void BM_ConvertLine(benchmark::State& state) {
  const auto format = static_cast<std::int32_t>(state.range(0));
  const bool wide = state.range(1) != 0;
  const bool gray = format == progress_view::kFormatSingleChannel;
  // Gray needs one table of 256 entries, colour one for each of its three channels, 768 in all.
  const ImageQualityRecord record = Record(gray ? 256 : 768);
  std::vector<std::uint8_t> line(kPixels * (gray ? 1 : 3), 0x40);
  for (auto _ : state) {
    // Works on the line in place, so each round starts from the bytes the last one left.
    progress_view::ConvertLineUsing(wide, format, &record, line, false);
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
// Three formats times two settings of the wide flag give six runs.
BENCHMARK(BM_ConvertLine)->ArgsProduct({{progress_view::kFormatRGB, progress_view::kFormatBGR,
                                         progress_view::kFormatSingleChannel},
                                        {0, 1}});

void BM_SwapOnly(benchmark::State& state) {
  std::vector<std::uint8_t> line(kPixels * 3, 0x40);
  for (auto _ : state) {
    // With no record there is no table to apply, which leaves the swap asked for by the last
    // argument.
    progress_view::ConvertLine(progress_view::kFormatRGB, nullptr, line, true);
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_SwapOnly);

void BM_MemcpyLine(benchmark::State& state) {
  std::vector<std::uint8_t> from(kPixels * 3, 0x40);
  std::vector<std::uint8_t> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * from.size()));
}
BENCHMARK(BM_MemcpyLine);

}  // namespace
