// Bytes per second through a pipe, writer and reader on two threads, in
// memory and in a spill file, against one plain memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>
#include <vector>

#include "oemdriver/pipes/data_pipe.h"

namespace {

// Measures how fast 32 MiB per iteration passes through a pipe between two threads, with a
// single-threaded memcpy in the same packet sizes as the baseline. One body serves both pipe
// benchmarks; the memory limit alone decides where the pipe keeps its bytes.
constexpr std::int64_t kMiB = 0x100000;
constexpr std::size_t kPageBytes = 32 * kMiB;

void Memcpy(benchmark::State& state) {
  const auto packet = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> from(packet, 1), to(packet);
  for (auto _ : state) {
    // Both packet sizes divide the page evenly: 512 packets of 64 KiB or 16 of 2 MiB.
    for (std::size_t done = 0; done < kPageBytes; done += packet) {
      std::memcpy(to.data(), from.data(), packet);
      // Keeps the compiler from dropping copies whose result nobody reads.
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPageBytes);
}

void ThroughPipe(benchmark::State& state, std::int64_t memory_limit) {
  const auto packet = static_cast<std::uint32_t>(state.range(0));
  oem::DataPipe pipe(8 * kMiB, 8 * kMiB, memory_limit);
  std::vector<std::uint8_t> from(packet, 1), to(packet);
  for (auto _ : state) {
    std::thread writer([&] {
      for (std::size_t done = 0; done < kPageBytes; done += packet) pipe.Write(packet, from.data());
    });
    for (std::size_t done = 0; done < kPageBytes; done += packet) pipe.Read(packet, to.data());
    // Both sides have moved the same bytes by now, so the next iteration starts with an empty pipe
    // and a single writer.
    writer.join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPageBytes);
}

void MemoryPipe(benchmark::State& state) { ThroughPipe(state, std::int64_t{1} << 40); }
// A limit of 0 is below the 8 MiB minimum, which forces the spill file.
void SpilledPipe(benchmark::State& state) { ThroughPipe(state, 0); }

BENCHMARK(Memcpy)->Arg(64 << 10)->Arg(2 << 20)->UseRealTime();
BENCHMARK(MemoryPipe)->Arg(64 << 10)->Arg(2 << 20)->UseRealTime();
BENCHMARK(SpilledPipe)->Arg(64 << 10)->Arg(2 << 20)->UseRealTime();

}  // namespace
