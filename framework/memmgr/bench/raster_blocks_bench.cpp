// A duplex letter page (300 dpi, 24-bit colour, both sides) written into
// raster blocks the way the HAL writes them (one window per adapter chunk),
// against a plain memcpy of the page and against one mapping per chunk.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "framework/memmgr/memmgr_objects.h"
#include "platform/mapping/file_mapping.h"
#include "platform/testing/temp_machine_root.h"

namespace {

using namespace platform;

constexpr std::size_t kBytesPerLine = 2550 * 3;
constexpr std::size_t kLines = 3300;
constexpr std::size_t kPageBytes = kBytesPerLine * kLines * 2;  // front and back
constexpr std::uint64_t kBlockSize = 4ull << 20;
constexpr std::size_t kChunk = 256 * 1024;  // what one adapter read delivers

const std::vector<std::uint8_t>& page() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(kPageBytes);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 31);
    return b;
  }();
  return bytes;
}

void BM_PageIntoRasterBlocks(benchmark::State& state) {
  platform::testing::TempMachineRoot root;
  const std::uint32_t blocks_needed = static_cast<std::uint32_t>((kPageBytes + kBlockSize - 1) / kBlockSize);
  ComPtr<memmgr::IRasterBlocks> blocks = memmgr::make_raster_blocks();
  if (blocks->Init(kBlockSize, blocks_needed) != S_OK) state.SkipWithError("Init failed");
  const std::uint8_t* source = page().data();
  for (auto _ : state) {
    blocks->Prepare();
    std::size_t done = 0;
    while (done < kPageBytes) {
      std::uint64_t filled = 0;
      while (filled < kBlockSize && done < kPageBytes) {
        std::size_t n = std::min<std::size_t>({kChunk, kBlockSize - filled, kPageBytes - done});
        std::uint8_t* window = nullptr;
        blocks->MapView(filled, kBlockSize - filled, &window);
        std::memcpy(window, source + done, n);
        blocks->UnmapView(window);
        filled += n;
        done += n;
      }
      blocks->SetFilled(filled);
      blocks->SetBlockBoundary(done == kPageBytes ? 3 : 1);
      blocks->NextBlock();
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPageBytes));
}
BENCHMARK(BM_PageIntoRasterBlocks)->Unit(benchmark::kMillisecond);

// Each chunk its own mapping, as a window per call costs without a kept view.
void BM_PageThroughAMappingPerChunk(benchmark::State& state) {
  platform::testing::TempMachineRoot root;
  Created<FileMapping> mapping = FileMapping::create("Bench", kPageBytes);
  const std::uint8_t* source = page().data();
  for (auto _ : state) {
    for (std::size_t done = 0; done < kPageBytes; done += kChunk) {
      std::size_t n = std::min(kChunk, kPageBytes - done);
      MappedView view = mapping.object.map_view(MappingAccess::kReadWrite, done, n);
      std::memcpy(view.data(), source + done, n);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPageBytes));
}
BENCHMARK(BM_PageThroughAMappingPerChunk)->Unit(benchmark::kMillisecond);

void BM_PageMemcpy(benchmark::State& state) {
  std::vector<std::uint8_t> target(kPageBytes);
  const std::uint8_t* source = page().data();
  for (auto _ : state) {
    std::memcpy(target.data(), source, kPageBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPageBytes));
}
BENCHMARK(BM_PageMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace
