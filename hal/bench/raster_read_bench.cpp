// Read of a duplex letter page (300 dpi colour, both sides) from the fake
// adapter into the client's raster blocks, against a memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <vector>

#include "hal/tests/hal_fixture.h"
#include "hal/tests/read_fixture.h"

namespace hal::testing {
namespace {

// A letter page at 300 dpi is 8.5 * 300 = 2550 pixels wide and 11 * 300 = 3300 lines long, with 3
// bytes per pixel.
constexpr std::uint32_t kBytesPerLine = 2550 * 3;
constexpr std::uint32_t kLines = 3300;
constexpr std::uint64_t kPageBytes = 2ull * kBytesPerLine * kLines;
constexpr std::uint32_t kBlockSize = 1u << 20;
// The page's 50490000 bytes fill 48 blocks and part of another; adding 2 covers that part and
// leaves one block spare.
constexpr std::uint32_t kBlocks = static_cast<std::uint32_t>(kPageBytes / kBlockSize + 2);

// The client, the lock and the shared buffers are set up once, outside the loop, so the measured
// time is that of Read.
void BM_ReadDuplexLetterPage(benchmark::State& state) {
  HalWorld world(FAKE_LLD);
  auto hal = world.NewClient();
  platform::Bstr out;
  platform::Variant pid = platform::Variant::of_ui4(static_cast<std::uint32_t>(::getpid()));
  platform::Variant result;
  hal->Control(MRVHAL_CC_SET_PROCESS_ID, nullptr, out.put(), pid.get(), result.get());
  platform::Variant none;
  hal->Control(MRVHAL_CC_CONNECT, nullptr, out.put(), none.get(), result.get());
  std::int32_t status = 0;
  if (hal->LockScanner(static_cast<std::int32_t>(::getpid()), &status, 100) != platform::S_OK) {
    state.SkipWithError("no lock");
    return;
  }
  auto blocks = ClientBlocks(kBlockSize, kBlocks);
  auto meta = ClientBuffer(4 << 20, "BenchMeta");
  platform::Bstr raster_name = platform::Bstr::from_utf8(NameOf(blocks.get())).value();
  platform::Bstr meta_name = platform::Bstr::from_utf8(NameOf(meta.get())).value();
  ResultFields fields;
  fields.bytes_per_line = static_cast<int>(kBytesPerLine);
  // The whole lines that fit in a block: 1048576 / 7650 gives 137.
  fields.lines = static_cast<int>(kBlockSize / kBytesPerLine);
  const std::string xml = ResultXml(fields);

  for (auto _ : state) {
    // Each iteration needs its own script of 49 steps, queued with the clock stopped so that its
    // cost is not counted.
    state.PauseTiming();
    for (std::uint64_t done = 0; done < kPageBytes; done += kBlockSize) {
      ReadStep step;
      // The last step carries what is left, 158352 bytes, and is the one given boundary 3.
      step.bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlockSize, kPageBytes - done));
      step.boundary = done + kBlockSize >= kPageBytes ? 3 : 1;
      step.xml = xml;
      world.fake()->ScriptRead(step);
    }
    state.ResumeTiming();
    if (hal->Read(raster_name.get(), meta_name.get(), 3) != platform::S_OK) {
      state.SkipWithError("read failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPageBytes));
}
BENCHMARK(BM_ReadDuplexLetterPage)->Unit(benchmark::kMillisecond);

// Both vectors are written before the loop, so first-touch page faults stay out of the timing.
void BM_MemcpyDuplexLetterPage(benchmark::State& state) {
  std::vector<std::uint8_t> source(kPageBytes, 0x5A);
  std::vector<std::uint8_t> target(kPageBytes);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), kPageBytes);
    // Together with ClobberMemory this keeps the compiler from dropping a copy whose result is
    // never read.
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPageBytes));
}
BENCHMARK(BM_MemcpyDuplexLetterPage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hal::testing
