// A fresh buffer of a job's transfer size, mapped in and written whole, then
// freed (as a process new to a job takes its buffers): from the heap in
// 4 KiB pages against room in large pages. The CPU of the process, which
// counts the page faults' cost on this system.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/memory/large_pages.h"
#include "platform/memory/map_in.h"

namespace {

constexpr std::size_t kBufferBytes = std::size_t{32} << 20;

double CpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

template <class Take>
void FreshBufferWritten(benchmark::State& state, Take take) {
  for (auto _ : state) {
    const double start = CpuSeconds();
    {
      auto buffer = take();
      platform::map_in(buffer.get(), kBufferBytes);
      std::memset(buffer.get(), 0x5A, kBufferBytes);
      benchmark::DoNotOptimize(buffer.get());
      benchmark::ClobberMemory();
    }
    state.SetIterationTime(CpuSeconds() - start);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBufferBytes));
}

void BM_FreshBufferInSmallPages(benchmark::State& state) {
  FreshBufferWritten(state, [] { return std::make_unique_for_overwrite<std::uint8_t[]>(kBufferBytes); });
}
BENCHMARK(BM_FreshBufferInSmallPages)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FreshBufferInLargePages(benchmark::State& state) {
  FreshBufferWritten(state, [] { return platform::allocate_large(kBufferBytes); });
}
BENCHMARK(BM_FreshBufferInLargePages)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
