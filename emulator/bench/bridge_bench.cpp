// Speed of the bridge transport: whole command exchanges and plain data-in
// through the loaded bridge library and the device host's socket, in bytes
// and exchanges per second. Image data will take this road as well.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "emulator/core/bus.h"
#include "emulator/host/device_server.h"
#include "emulator/host/protocol.h"
#include "emulator/install/bridge_install.h"
#include "emulator/probe/exchanges.h"
#include "emulator/probe/loaded_bridge.h"
#include "platform/testing/temp_machine_root.h"

namespace {

// One machine root with its bus served in this process, and the bridge.
struct Rig {
  platform::testing::TempMachineRoot root;
  emulator::Bus bus{root.directory() / "devices"};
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

}  // namespace
