// A letter page at 300 dpi in 24-bit colour through the wrapper's Read
// (blocks of whole rows from the test source, red and blue exchanged),
// against copying the same page in blocks of the same size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "buttonhw/wrapper/twain_wrap.h"
#include "framework/twain/testing/test_ds_control.h"
#include "platform/modules/module_loader.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"

namespace {

// Measures the time and byte rate of reading one colour page through CTWAINwrapOver, next to a
// plain memory copy of the same number of bytes as a baseline. The read case installs and scripts
// the test source, opens it once outside the timed loop, then runs Start, Read until the end, and
// Finish in each iteration.
constexpr const char* kSourcePath = "C:\\Windows\\twain_32\\Kestrelon\\DUNE9X\\TESTDS.DS";
constexpr std::int32_t kBuffer = 64000;
constexpr std::int32_t kWidth = 2550;
constexpr std::int32_t kLength = 3300;
// 2550 pixels * 3 bytes = 7650, rounded up to a multiple of 4.
constexpr std::size_t kRowBytes = 7652;
constexpr std::size_t kPageBytes = kRowBytes * kLength;

void BM_ReadLetterColourPage(benchmark::State& state) {
  platform::testing::TempMachineRoot root;
  platform::testing::install_file(root.root(), DUNE9X_TEST_TWAIN_DS, kSourcePath);
  auto library = platform::Library::load(kSourcePath);
  if (!library) {
    state.SkipWithError("the test source does not load");
    return;
  }
  auto* control = library->function<twain::testds::Control*()>("TestDS_Control")();
  twain::testds::Script script;
  script.announce = twain::testds::Announcement::kDuringEnable;
  script.pending_pages = 1;  // the batch never ends: every page is read alike
  script.page = {kWidth, kLength, 24, static_cast<twain::TW_INT16>(twain::TWPT_RGB)};
  script.page.same_rows = true;
  // The script has to be in place before Initialize opens the source below.
  control->Reset(script);

  CTWAINwrapOver wrap;
  _JLSCANINFO info = default_scan_info();
  if (wrap.Initialize(info, kSourcePath) != JLHARDWARE_STATUS_OK) {
    state.SkipWithError("the test source does not open");
    return;
  }
  std::vector<std::uint8_t> buffer(kBuffer);
  for (auto _ : state) {
    if (wrap.Start(info) != JLHARDWARE_STATUS_OK) {
      state.SkipWithError("no page");
      // Leaves the loop but not the function, so Uninitialize below still runs.
      break;
    }
    _JLSTATUS status = JLHARDWARE_STATUS_OK;
    bool end = false;
    while (!end && status == JLHARDWARE_STATUS_OK) {
      benchmark::DoNotOptimize(wrap.Read(info, buffer.data(), kBuffer, status, end));
    }
    wrap.Finish(info);
  }
  wrap.Uninitialize(info);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPageBytes));
}
BENCHMARK(BM_ReadLetterColourPage)->Unit(benchmark::kMillisecond);

void BM_CopyLetterColourPage(benchmark::State& state) {
  std::vector<std::uint8_t> page(kPageBytes, 0x5A);
  std::vector<std::uint8_t> buffer(kBuffer);
  // Whole rows only: 64000 / 7652 gives 8 rows, so a block is 61216 bytes.
  const std::size_t block = kBuffer / kRowBytes * kRowBytes;
  for (auto _ : state) {
    for (std::size_t at = 0; at < kPageBytes; at += block) {
      // 3300 rows are 412 blocks of 8 and a last one of 4 rows, which the minimum cuts to 30608
      // bytes.
      std::memcpy(buffer.data(), page.data() + at, std::min(block, kPageBytes - at));
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPageBytes));
}
BENCHMARK(BM_CopyLetterColourPage)->Unit(benchmark::kMillisecond);

}  // namespace
