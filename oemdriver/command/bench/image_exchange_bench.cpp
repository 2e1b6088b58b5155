// Bytes per second through the command layer's two data paths against the
// emulated scanner: the image exchange (information record and memory read)
// and the plain command exchange, for blocks of the sizes a scan reads.
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

#include "emulator/core/bus.h"
#include "emulator/host/device_server.h"
#include "emulator/host/protocol.h"
#include "emulator/install/bridge_install.h"
#include "oemdriver/command/asic_io.h"
#include "platform/testing/temp_machine_root.h"

namespace {

// A device served in this process behind the installed bridge, opened.
class BenchDevice {
 public:
  BenchDevice()
      : bus_(emulator::StateFolder::at(root_.directory() / "emulator" / "devices")),
        server_(bus_, emulator::wire::socket_path(root_.root().run_dir()), std::chrono::milliseconds(0)) {
    bus_.add_device(emulator::DeviceConfig{});
    server_.listen();
    thread_ = std::thread([this] { server_.run(); });
    emulator::install_bridge(root_.root());
    const auto records = oem::CAsicIO::GetDeviceList();
    if (!records.empty() && io_.InitializeDevice(records.front())) opened_ = true;
  }
  ~BenchDevice() {
    server_.stop();
    thread_.join();
  }
  bool opened() const { return opened_; }
  oem::CAsicIO& io() { return io_; }

 private:
  platform::testing::TempMachineRoot root_;
  emulator::Bus bus_;
  emulator::DeviceServer server_;
  std::thread thread_;
  oem::CAsicIO io_;
  bool opened_ = false;
};

// Data type 0xD2 holds tagged values of any length: a stand-in block of the
// requested size until a scan session gives image data.
constexpr std::uint8_t kTaggedData = 0xD2;

void BM_ImageExchange(benchmark::State& state) {
  BenchDevice device;
  if (!device.opened()) {
    state.SkipWithError("no device");
    return;
  }
  std::vector<std::uint8_t> block(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    if (!device.io().ImageRead(block.data(), static_cast<std::uint32_t>(block.size()), kTaggedData, 0, 0)) {
      state.SkipWithError("image exchange failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_CommandExchange(benchmark::State& state) {
  BenchDevice device;
  if (!device.opened()) {
    state.SkipWithError("no device");
    return;
  }
  std::vector<std::uint8_t> block(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    if (!device.io().Read10(block.data(), static_cast<std::uint32_t>(block.size()), kTaggedData, 0, 0)) {
      state.SkipWithError("command exchange failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ImageExchange)->Arg(64 * 1024)->Arg(2 * 1024 * 1024);
BENCHMARK(BM_CommandExchange)->Arg(128)->Arg(64 * 1024);

}  // namespace
