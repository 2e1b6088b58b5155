// A colour letter side at 300 dpi going into the job's memory the two ways
// the roads write it: row by row into a side stream, as the progress view
// writes its BMP pages (whole road), and chunk by chunk straight into the
// side, as the adapter reads it (adapter road), beside chunks read into a
// buffer and appended from there (a copy more) and a memcpy of the same
// bytes. The side's memory is kept from one side to the next, as the job
// keeps it; the minor page faults a side costs are a counter of their own.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "client/side_memory.h"
#include "client/side_stream.h"
#include "platform/memory/freed_memory.h"

namespace {

using mainjob::SideBytes;
using mainjob::SideMemory;

constexpr std::size_t kRowBytes = 2550 * 3;
constexpr std::size_t kRows = 3300;
constexpr std::size_t kSideBytes = kRowBytes * kRows;
constexpr std::size_t kChunkBytes = 0x80000;  // the adapter's most a read

long MinorFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// Sides kept for reuse, in a heap set as the programs on the scanning road set theirs.
std::shared_ptr<SideMemory> Memory() {
  static const bool kept = (platform::KeepFreedMemoryForReuse(), true);
  (void)kept;
  return std::make_shared<SideMemory>(2);
}

void Report(benchmark::State& state, long faults) {
  const auto sides = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSideBytes));
  state.counters["minor_faults_per_side"] = static_cast<double>(faults) / sides;
}

void BM_SideStreamRows(benchmark::State& state) {
  const auto memory = Memory();
  const std::vector<std::uint8_t> row(kRowBytes, 0x5A);
  const std::vector<std::uint8_t> header(54, 1);
  long faults = 0;
  for (auto _ : state) {
    const long before = MinorFaults();
    auto stream = platform::make_com_object<mainjob::SideStream>(memory, header.size() + kSideBytes);
    stream->Write(header.data(), static_cast<std::uint32_t>(header.size()), nullptr);
    for (std::size_t y = 0; y < kRows; ++y) stream->Write(row.data(), kRowBytes, nullptr);
    SideBytes side = stream->TakeBytes();
    benchmark::DoNotOptimize(side.data());
    memory->Give(std::move(side));
    faults += MinorFaults() - before;
  }
  Report(state, faults);
}
BENCHMARK(BM_SideStreamRows)->Unit(benchmark::kMillisecond);

void BM_AdapterChunksIntoTheSide(benchmark::State& state) {
  const auto memory = Memory();
  const std::vector<std::uint8_t> chunk(kChunkBytes, 0xA5);
  long faults = 0;
  for (auto _ : state) {
    const long before = MinorFaults();
    SideBytes side = memory->Take(kSideBytes + kChunkBytes);
    for (std::size_t done = 0; done < kSideBytes;) {
      const std::size_t n = std::min(kChunkBytes, kSideBytes - done);
      side.resize(done + kChunkBytes);
      std::memcpy(side.data() + done, chunk.data(), n);  // the adapter's write
      side.resize(done + n);
      done += n;
    }
    benchmark::DoNotOptimize(side.data());
    memory->Give(std::move(side));
    faults += MinorFaults() - before;
  }
  Report(state, faults);
}
BENCHMARK(BM_AdapterChunksIntoTheSide)->Unit(benchmark::kMillisecond);

void BM_AdapterChunksThroughABuffer(benchmark::State& state) {
  const auto memory = Memory();
  const std::vector<std::uint8_t> chunk(kChunkBytes, 0xA5);
  std::vector<std::uint8_t> buffer(kChunkBytes);
  long faults = 0;
  for (auto _ : state) {
    const long before = MinorFaults();
    SideBytes side = memory->Take(kSideBytes + kChunkBytes);
    for (std::size_t done = 0; done < kSideBytes;) {
      const std::size_t n = std::min(kChunkBytes, kSideBytes - done);
      std::memcpy(buffer.data(), chunk.data(), n);  // the adapter's write
      side.append(buffer.data(), n);
      done += n;
    }
    benchmark::DoNotOptimize(side.data());
    memory->Give(std::move(side));
    faults += MinorFaults() - before;
  }
  Report(state, faults);
}
BENCHMARK(BM_AdapterChunksThroughABuffer)->Unit(benchmark::kMillisecond);

void BM_MemcpyOfTheSide(benchmark::State& state) {
  std::vector<std::uint8_t> from(kSideBytes, 1), to(kSideBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kSideBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSideBytes));
}
BENCHMARK(BM_MemcpyOfTheSide)->Unit(benchmark::kMillisecond);

}  // namespace
