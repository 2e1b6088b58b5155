// Speed of the whole scan road: letter pages from the emulated scanner (in
// this process, at full speed) through the library's exports into the
// caller's buffer, in bytes of image per second, beside a plain copy of the
// same number of bytes. Time is wall time; CPU time is the whole process's
// (the caller, the library's IO and image threads and the emulated
// scanner's), so the gap between them is the time the road waits.
// Each row scans one sheet untimed first (`first_sheet_ms`): the library's
// first job maps and faults in the memory later jobs take again, and the
// rows measure the steady road.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "emulator/core/bus.h"
#include "emulator/host/device_server.h"
#include "emulator/host/protocol.h"
#include "emulator/install/bridge_install.h"
#include "oemdriver/driver/driver_api.h"
#include "oemdriver/driver/scan_parameter_api.h"
#include "oemdriver/reader/read_api.h"
#include "oemdriver/scanjob/scan_job_api.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"

namespace {

// A machine root with the emulated scanner served in this process and the
// bridge installed where the library looks for it.
struct Rig {
  platform::testing::TempMachineRoot root;
  emulator::Bus bus{emulator::StateFolder::at(root.directory() / "emulator" / "devices")};
  std::unique_ptr<emulator::DeviceServer> server;
  std::thread thread;

  Rig() {
    bus.add_device(emulator::DeviceConfig{});
    server = std::make_unique<emulator::DeviceServer>(bus, emulator::wire::socket_path(root.root().run_dir()),
                                                      std::chrono::milliseconds(0));
    server->listen();
    thread = std::thread([this] { server->run(); });
    emulator::install_bridge(root.root());
    platform::testing::install_file(root.root(), emulator::built_bridge_library(), "C:\\Windows\\System32\\NvUSBScan.dll");
    ok = oem::api::InitializeDriver() == 1 && oem::api::InitializeScanner() == 1;
  }
  ~Rig() {
    oem::api::EndScanJob();
    oem::api::TerminateDriver();
    server->stop();
    thread.join();
  }
  bool ok = false;
};

oem::ScanParameter LetterColour(std::uint8_t method, std::uint16_t dpi) {
  oem::ScanParameter w{};
  w.PixelNum = static_cast<std::uint16_t>(2550 * dpi / 300);
  w.LineNum = static_cast<std::uint16_t>(3300 * dpi / 300);
  w.Width = 2550;
  w.Length = 3300;
  w.ScanMode = 4;
  w.ScanMethod = method;
  w.BitPerPixel = 24;
  w.XRes = w.YRes = dpi;
  w.EnableBatchScan = 1;
  return w;
}

// One side into the caller's page buffer from `at` on; the image bytes
// delivered.
std::size_t ReadSide(std::vector<std::uint8_t>& page, std::size_t at = 0) {
  constexpr std::uint32_t kCall = 1u << 20;
  const std::size_t from = at;
  while (at < page.size()) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(kCall, page.size() - at));
    OEM_ReadScanExRequest request{page.data() + at, n, 0, 0};
    const int ok = oem::api::ReadScanEx(&request);
    at += request.dwBytes;
    if (oem::api::GetEOPStatus() != 0 || (!ok && request.dwBytes == 0)) break;
  }
  return at - from;
}

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The sides of one sheet, each read whole into the caller's buffer; false
// when a page did not start.
bool ScanSheet(int sides, std::vector<std::uint8_t>& page, std::size_t& bytes) {
  for (int side = 0; side < sides; ++side) {
    if (oem::api::StartScan() != 1) return false;
    bytes += ReadSide(page);
    oem::api::StopScan();
  }
  return true;
}

// One-sheet batch jobs (the feeder runs empty after the sheet), each side
// read whole into the caller's buffer.
void ScanPages(benchmark::State& state, std::uint8_t method, std::uint16_t dpi) {
  Rig rig;
  if (!rig.ok) {
    state.SkipWithError("the emulated scanner did not open");
    return;
  }
  const oem::ScanParameter w = LetterColour(method, dpi);
  const std::size_t line = std::size_t{w.PixelNum} * 3;
  std::vector<std::uint8_t> page(line * (w.LineNum + 64));
  const int sides = method == 4 ? 2 : 1;
  auto start_job = [&] {
    rig.bus.control("paper 1 1");
    oem::api::SetScanParameter(&w);
    oem::api::StartScanJob();
  };
  std::size_t bytes = 0;
  const Clock::time_point first = Clock::now();
  start_job();
  if (!ScanSheet(sides, page, bytes)) {
    state.SkipWithError("StartScan failed");
    return;
  }
  state.counters["first_sheet_ms"] = Ms(Clock::now() - first);
  bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    start_job();
    state.ResumeTiming();
    if (!ScanSheet(sides, page, bytes)) {
      state.SkipWithError("StartScan failed");
      return;
    }
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_SimplexLetterPage300(benchmark::State& state) { ScanPages(state, 1, 300); }
BENCHMARK(BM_SimplexLetterPage300)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_DuplexLetterPage200(benchmark::State& state) { ScanPages(state, 4, 200); }
BENCHMARK(BM_DuplexLetterPage200)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Both sides of a letter page at 300 dpi: the bytes of the copy below.
void BM_DuplexLetterPage300(benchmark::State& state) { ScanPages(state, 4, 300); }
BENCHMARK(BM_DuplexLetterPage300)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Duplex letter sheets at 300 dpi, each a job of its own as a driver scans
// them page by page from a full feeder (no batch: the job ends with the rear
// page): window and gamma tables, then StartScan, the sides, StopScan. The
// switch is the time from the last byte of one sheet to the first bytes (one
// read call) of the next: the job's end, the window and gamma tables, the new
// job's start on the device and its first block. Counters in milliseconds:
// `stop_ms` (the StopScan that ends a job), `start_ms` (StartScan of a new
// job), `first_read_ms` (its first read call) and their sum `switch_ms`.
void BM_OneSheetJobsDuplexLetter300(benchmark::State& state) {
  Rig rig;
  if (!rig.ok) {
    state.SkipWithError("the emulated scanner did not open");
    return;
  }
  oem::ScanParameter w = LetterColour(4, 300);
  w.EnableBatchScan = 0;
  w.byPagesThisJob = 2;
  std::array<std::uint8_t, 256> gamma{};
  for (std::size_t i = 0; i < gamma.size(); ++i) gamma[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> page(std::size_t{w.PixelNum} * 3 * (w.LineNum + 64));
  constexpr std::uint32_t kCall = 1u << 20;
  double stop = 0, start = 0, first_read = 0;
  std::int64_t switches = 0;
  std::size_t bytes = 0;
  bool failed = false;
  // One sheet; `timed` adds its switch (the StopScan before it is passed in).
  auto sheet = [&](double stop_ms, bool timed) {
    oem::api::SetScanParameter(&w);
    for (std::uint32_t colour = 1; colour <= 3; ++colour) {
      oem::api::SetGammaTable(gamma.data(), colour, static_cast<std::uint16_t>(gamma.size()));
    }
    double last_stop = 0;
    for (int side = 0; side < 2 && !failed; ++side) {
      const Clock::time_point t0 = Clock::now();
      if (oem::api::StartScan() != 1) {
        failed = true;
        break;
      }
      const Clock::time_point t1 = Clock::now();
      OEM_ReadScanExRequest request{page.data(), kCall, 0, 0};
      oem::api::ReadScanEx(&request);
      const Clock::time_point t2 = Clock::now();
      if (side == 0 && timed) {
        stop += stop_ms;
        start += Ms(t1 - t0);
        first_read += Ms(t2 - t1);
        ++switches;
      }
      std::size_t at = request.dwBytes;
      if (oem::api::GetEOPStatus() == 0) at += ReadSide(page, at);
      bytes += at;
      const Clock::time_point t3 = Clock::now();
      oem::api::StopScan();
      last_stop = Ms(Clock::now() - t3);
    }
    return last_stop;
  };
  rig.bus.control("paper 1 1000");
  double stop_ms = sheet(0, false);
  std::int64_t left = 999;
  bytes = 0;
  for (auto _ : state) {
    if (left == 0) {
      state.PauseTiming();
      rig.bus.control("paper 1 1000");
      left = 1000;
      state.ResumeTiming();
    }
    stop_ms = sheet(stop_ms, true);
    --left;
    if (failed) {
      state.SkipWithError("StartScan failed");
      break;
    }
  }
  oem::api::EndScanJob();
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  if (switches > 0) {
    const double n = static_cast<double>(switches);
    state.counters["stop_ms"] = stop / n;
    state.counters["start_ms"] = start / n;
    state.counters["first_read_ms"] = first_read / n;
    state.counters["switch_ms"] = (stop + start + first_read) / n;
  }
}
BENCHMARK(BM_OneSheetJobsDuplexLetter300)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The floor: the bytes of a duplex letter page at 300 dpi copied once.
void BM_MemcpyDuplexLetterPage300(benchmark::State& state) {
  const std::size_t bytes = std::size_t{2} * 2550 * 3 * 3300;
  std::vector<std::uint8_t> from(bytes, 0x5A), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MemcpyDuplexLetterPage300)->Unit(benchmark::kMillisecond);

}  // namespace

