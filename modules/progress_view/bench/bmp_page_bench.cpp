// A colour page through the BMP writer against a memcpy of the page.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "modules/progress_view/bmp_page.h"

namespace {

using namespace progress_view;

class SinkStream final : public PageStream {
 public:
  void Write(std::span<const std::uint8_t> bytes) override { written_ += bytes.size(); }
  void SeekToStart() override {}
  void SeekToEnd() override {}
  std::size_t written_ = 0;
};

class SinkCallback final : public PageCallback {
 public:
  void SetPageDimensions(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                         std::int32_t, std::int32_t) override {}
  PageStreams GetPageStreams() override { return {std::make_shared<SinkStream>(), std::make_shared<SinkStream>()}; }
  void SendProgress(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
};

// A letter page at 300 dpi, 24-bit, one line short of a multiple of 4 bytes.
constexpr int kWidth = 2551;
constexpr int kLines = 3300;

void BM_PageThroughWriter(benchmark::State& state) {
  BlockFields f;
  f.pixelFormat = kFormatRGB;
  f.alignment = 1;
  f.width = kWidth;
  f.bitsPerPixel = 24;
  f.bytesPerLine = kWidth * 3;
  f.numberOfLines = kLines;
  f.xResolution = f.yResolution = 300;
  f.boundaryLevel = 3;
  f.resultXml = "<Result><EstimateLength>3300</EstimateLength></Result>";
  std::vector<std::uint8_t> page(static_cast<std::size_t>(f.bytesPerLine) * kLines, 0x40);
  SinkCallback callback;
  ImageQualityConfiguration quality;
  BmpPageWriter writer(&callback, quality);
  for (auto _ : state) {
    writer.WriteImageItem(f, page);
    writer.EndPage();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_PageThroughWriter)->Unit(benchmark::kMillisecond);

void BM_MemcpyPage(benchmark::State& state) {
  std::vector<std::uint8_t> from(static_cast<std::size_t>(kWidth) * 3 * kLines, 0x40);
  std::vector<std::uint8_t> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * from.size()));
}
BENCHMARK(BM_MemcpyPage)->Unit(benchmark::kMillisecond);

}  // namespace
