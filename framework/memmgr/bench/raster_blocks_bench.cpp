// A duplex letter page (300 dpi, 24-bit colour, both sides) written into
// raster blocks the way the HAL writes them (one window per adapter chunk),
// against a plain memcpy of the page and against one mapping per chunk; and
// the same page written by a process the blocks are new to, as a job's
// first sheet is written by the HAL.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <ctime>
#include <vector>

#include "framework/memmgr/memmgr_objects.h"
#include "platform/mapping/file_mapping.h"
#include "platform/memory/map_in.h"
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

double CpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The page written into blocks made and mapped in by this process (as the
// job makes its payloads), by a child to which their pages are new, as the
// HAL writes a job's first sheet: mapped in at once, then copied, then
// copied again (a later sheet into the same payload). The child's CPU for
// each; the first against the second is what memory new to a process costs
// here, whatever the copying.
void BM_PageIntoBlocksNewToTheWriter(benchmark::State& state) {
  platform::testing::TempMachineRoot root;
  const std::uint32_t blocks_needed = static_cast<std::uint32_t>((kPageBytes + kBlockSize - 1) / kBlockSize);
  const std::uint8_t* source = page().data();
  double first = 0, again = 0;
  for (auto _ : state) {
    ComPtr<memmgr::IRasterBlocks> blocks = memmgr::make_raster_blocks();
    ComPtr<memmgr::IVBuffer> buffer;
    std::uint8_t* view = nullptr;
    if (blocks->Init(kBlockSize, blocks_needed) != S_OK || blocks->GetVBuffer(buffer.put()) != S_OK ||
        buffer->MapView(0, kPageBytes, &view) != S_OK || view == nullptr) {
      state.SkipWithError("the blocks could not be made");
      return;
    }
    platform::map_in(view, kPageBytes);
    int results[2];
    if (::pipe(results) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      // The source read once first: its pages are new to the child too.
      volatile std::uint8_t sum = 0;
      for (std::size_t at = 0; at < kPageBytes; at += 4096) sum = sum + source[at];
      std::array<double, 2> spent{};
      double start = CpuSeconds();
      platform::map_in(view, kPageBytes);
      std::memcpy(view, source, kPageBytes);
      spent[0] = CpuSeconds() - start;
      start = CpuSeconds();
      std::memcpy(view, source, kPageBytes);
      spent[1] = CpuSeconds() - start;
      const bool sent = ::write(results[1], spent.data(), sizeof spent) == sizeof spent;
      ::_exit(sent ? 0 : 1);
    }
    ::close(results[1]);
    std::array<double, 2> spent{};
    const bool read = child > 0 && ::read(results[0], spent.data(), sizeof spent) == sizeof spent;
    ::close(results[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    buffer->UnmapView(view);
    if (!read) {
      state.SkipWithError("the writer gave no result");
      return;
    }
    state.SetIterationTime(spent[0]);
    first += spent[0];
    again += spent[1];
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["first_ms"] = first * 1000 / iterations;
  state.counters["again_ms"] = again * 1000 / iterations;
  state.counters["first_ms_per_mib"] = first * 1000 / iterations / (static_cast<double>(kPageBytes) / (1 << 20));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPageBytes));
}
BENCHMARK(BM_PageIntoBlocksNewToTheWriter)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
