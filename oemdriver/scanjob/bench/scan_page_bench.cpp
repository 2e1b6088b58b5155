// Speed of the whole scan road: letter pages from the emulated scanner (in
// this process, at full speed) through the library's exports into the
// caller's buffer, in bytes of image per second, beside a plain copy of the
// same number of bytes. Time is wall time; CPU time is the whole process's
// (the caller, the library's IO and image threads and the emulated
// scanner's), so the gap between them is the time the road waits.
#include <benchmark/benchmark.h>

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
  emulator::Bus bus{root.directory() / "emulator" / "devices"};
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

// One side into the caller's page buffer; the image bytes delivered.
std::size_t ReadSide(std::vector<std::uint8_t>& page) {
  constexpr std::uint32_t kCall = 1u << 20;
  std::size_t at = 0;
  while (at < page.size()) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(kCall, page.size() - at));
    OEM_ReadScanExRequest request{page.data() + at, n, 0, 0};
    const int ok = oem::api::ReadScanEx(&request);
    at += request.dwBytes;
    if (oem::api::GetEOPStatus() != 0 || (!ok && request.dwBytes == 0)) break;
  }
  return at;
}

// Sheets of one job, each side read whole into the caller's buffer.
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
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig.bus.control("paper 1 1");
    oem::api::SetScanParameter(&w);
    oem::api::StartScanJob();
    state.ResumeTiming();
    for (int side = 0; side < sides; ++side) {
      if (oem::api::StartScan() != 1) {
        state.SkipWithError("StartScan failed");
        return;
      }
      bytes += ReadSide(page);
      oem::api::StopScan();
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

