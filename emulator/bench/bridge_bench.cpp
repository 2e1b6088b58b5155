// Speed of the bridge transport: whole command exchanges and plain data-in
// through the loaded bridge library and the device host's socket, in bytes
// and exchanges per second; a duplex sheet through it and in the device
// alone; and the commands between two sheets of page files.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "emulator/core/bus.h"
#include "emulator/host/device_server.h"
#include "emulator/host/protocol.h"
#include "emulator/install/bridge_install.h"
#include "emulator/probe/exchanges.h"
#include "emulator/probe/loaded_bridge.h"
#include "emulator/testing/page_images.h"
#include "platform/testing/temp_machine_root.h"

namespace {

// One machine root with its bus served in this process, and the bridge.
struct Rig {
  platform::testing::TempMachineRoot root;
  emulator::Bus bus{emulator::StateFolder::at(root.directory() / "devices")};
  std::unique_ptr<emulator::DeviceServer> server;
  std::thread thread;
  emulator::LoadedBridge bridge{emulator::built_bridge_library()};

  Rig() {
    bus.add_device(emulator::DeviceConfig{});
    server = std::make_unique<emulator::DeviceServer>(bus, emulator::wire::socket_path(root.root().run_dir()),
                                                      std::chrono::milliseconds(0));
    server->listen();
    thread = std::thread([this] { server->run(); });
    bridge.api().ConnectToDevice(1);
  }
  ~Rig() {
    server->stop();
    thread.join();
  }
};

void BM_CommandExchange(benchmark::State& state) {
  Rig rig;
  emulator::Exchanger io(rig.bridge.api(), 1);
  const auto cdb = emulator::read10_cdb(0x69, 0x0A0D, 128);
  for (auto _ : state) {
    const emulator::Exchange e = io.do_io(cdb, {}, 128);
    benchmark::DoNotOptimize(e.data.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 128);
}
BENCHMARK(BM_CommandExchange);

void BM_ImageExchange(benchmark::State& state) {
  Rig rig;
  emulator::Exchanger io(rig.bridge.api(), 1);
  const auto cdb = emulator::read10_cdb(0x69, 0x0A0D, 128);
  for (auto _ : state) {
    const emulator::Exchange e = io.do_image(cdb, 128);
    benchmark::DoNotOptimize(e.data.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 128);
}
BENCHMARK(BM_ImageExchange);

// A letter sheet, duplex at 300 dpi, read in the host's 2 MiB blocks: through
// the bridge and the socket, and straight from the device, so the cost of the
// transport shows beside that of rendering. Timed by the clock, not by this
// process's CPU: the time a sheet takes is what a job waits.
std::vector<std::uint8_t> duplex_window() {
  std::vector<std::uint8_t> data(emulator::kWindowDataSize, 0);
  data[7] = emulator::kWindowDescriptorSize;
  std::uint8_t* d = data.data() + emulator::kWindowHeaderSize;
  d[3] = 300 & 0xFF, d[2] = 300 >> 8, d[5] = 300 & 0xFF, d[4] = 300 >> 8;
  d[16] = (2592 * 4) >> 8, d[17] = (2592 * 4) & 0xFF;
  d[25] = 5, d[26] = 8, d[42] = 0xA0;
  d[45] = 7776 >> 8, d[46] = 7776 & 0xFF;
  d[47] = 8400 >> 8, d[48] = 8400 & 0xFF;
  d[57] = 0x10, d[61] = 30;
  return data;
}
constexpr std::uint32_t kBlock = 269 * 7776;
const std::vector<std::uint8_t> kSetWindow{0x24, 0, 0, 0, 0, 0, 0, 0, 79, 0};
const std::vector<std::uint8_t> kScan{0x1B, 0, 0, 0, 0, 0x80, 0, 0, 0, 0};
const std::vector<std::uint8_t> kRelease{0x17, 0, 0, 0, 0, 0, 0, 0, 0, 0};

void BM_DuplexSheetThroughBridge(benchmark::State& state) {
  Rig rig;
  emulator::Exchanger io(rig.bridge.api(), 1);
  io.do_io(kSetWindow, duplex_window(), 0);
  const auto read = emulator::read10_cdb(0, 0x0A0D, kBlock);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    rig.bus.control("paper 1 1");
    io.do_io(kScan, {}, 0);
    for (;;) {
      const emulator::Exchange e = io.do_image(read, kBlock);
      if (e.info_status != 1 || e.data.empty()) break;
      bytes += static_cast<std::int64_t>(e.data.size());
    }
    io.do_io(kRelease, {}, 0);
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_DuplexSheetThroughBridge)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DuplexSheetInDevice(benchmark::State& state) {
  platform::testing::TempMachineRoot root;
  emulator::ScsiDevice device("D9XBENCH1", emulator::DeviceFiles(emulator::StateFolder::at(root.directory() / "dev")));
  device.execute(kSetWindow, duplex_window());
  const auto read = emulator::read10_cdb(0, 0x0A0D, kBlock);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    device.set_sheets(1);
    device.execute(kScan, {});
    for (;;) {
      const emulator::CommandOutcome out = device.execute(read, {});
      if (out.data_in.empty()) break;
      bytes += static_cast<std::int64_t>(out.data_in.size());
    }
    device.execute(kRelease, {});
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_DuplexSheetInDevice)->Unit(benchmark::kMillisecond)->UseRealTime();

// The commands between two sheets of page files (a letter face of real
// content either side, colour at 300 dpi, as the road benchmark feeds):
// SCAN, which records the pick, and RELEASE UNIT, which ejects the sheet
// whose page files then go; each through the bridge, in milliseconds.
void BM_PageFileSheetBoundary(benchmark::State& state) {
  Rig rig;
  const std::filesystem::path pages = rig.root.directory() / "pages";
  std::filesystem::create_directories(pages);
  const std::vector<emulator::testing::PageSpec> faces = emulator::testing::RealContent(2);
  emulator::testing::WritePage(emulator::testing::MakePage(faces[0]), pages / "sheet.ppm");
  emulator::testing::WritePage(emulator::testing::MakePage(faces[1]), pages / "sheet-back.ppm");
  emulator::Exchanger io(rig.bridge.api(), 1);
  io.do_io(kSetWindow, duplex_window(), 0);
  const auto read = emulator::read10_cdb(0, 0x0A0D, kBlock);
  using Clock = std::chrono::steady_clock;
  Clock::duration scan{}, release{};
  for (auto _ : state) {
    state.PauseTiming();
    rig.bus.control("refill 1 " + pages.string());
    state.ResumeTiming();
    auto start = Clock::now();
    io.do_io(kScan, {}, 0);
    scan += Clock::now() - start;
    for (;;) {
      const emulator::Exchange e = io.do_image(read, kBlock);
      if (e.info_status != 1 || e.data.empty()) break;
    }
    start = Clock::now();
    io.do_io(kRelease, {}, 0);
    release += Clock::now() - start;
  }
  const double sheets = static_cast<double>(state.iterations());
  state.counters["scan_ms"] = std::chrono::duration<double, std::milli>(scan).count() / sheets;
  state.counters["release_ms"] = std::chrono::duration<double, std::milli>(release).count() / sheets;
}
BENCHMARK(BM_PageFileSheetBoundary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);

}  // namespace
