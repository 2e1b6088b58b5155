// Pages per minute of the main job, duplex colour letter pages at 300 dpi,
// along the adapter road and along the whole road (HAL service, in-process
// module, progress view, PNG files), against a memcpy of the same bytes,
// with the milliseconds a page spends in each layer as the job's --timings
// report them: the adapter with the OEM library and the emulated scanner;
// the HAL service with its transport and the in-process module (the whole
// road's pipeline source less the adapter's time for as many sheets, which
// an adapter-road run outside the timed part measures once); the progress view's
// streams turned into PNG files (on the view's own thread, overlapping the
// source).
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "emulator/bridge/nvemu_control.h"
#include "emulator/install/bridge_install.h"
#include "emulator/probe/loaded_bridge.h"
#include "platform/process/process.h"
#include "platform/testing/temp_machine_root.h"

namespace {

constexpr int kSheets = 3;
// Both sides of one letter sheet in colour at 300 dpi.
constexpr std::size_t kPageBytes = std::size_t{2550} * 3300 * 3 * 2;

bool LoadSheets(const platform::MachineRoot& root, int sheets) {
  emulator::LoadedBridge bridge(emulator::install_bridge(root));
  auto control = reinterpret_cast<NvEmu_Control_t>(bridge.symbol("NvEmu_Control"));
  char reply[512] = {};
  const std::string command = "paper 1 " + std::to_string(sheets);
  return control != nullptr && control(command.c_str(), reply, sizeof reply);
}

// The seconds of each layer the job's --timings file lists.
using LayerSeconds = std::map<std::string, double>;

bool RunMainJob(const std::string& road, const std::filesystem::path& output, LayerSeconds* layers) {
  platform::SpawnOptions options;
  options.program = DUNE9X_SCAN_PATH;
  const std::filesystem::path timings = output.string() + ".timings";
  options.arguments = {DUNE9X_SCAN_PATH, "--road", road, "--source", "duplex", "--output", output.string(),
                       "--timings", timings.string()};
  platform::SpawnResult run = platform::Process::spawn(options);
  if (!run.process || run.process->wait(platform::kInfinite) != platform::WaitResult::Signaled ||
      run.process->exit_code() != 0) {
    return false;
  }
  std::ifstream in(timings);
  std::string layer;
  for (double seconds = 0; in >> layer >> seconds;) (*layers)[layer] += seconds;
  return true;
}

// Milliseconds a sheet in `layer` over the run.
benchmark::Counter PerSheet(const LayerSeconds& layers, const std::string& layer, std::int64_t sheets) {
  const auto found = layers.find(layer);
  const double seconds = found == layers.end() ? 0 : found->second;
  return benchmark::Counter(sheets == 0 ? 0 : seconds * 1000 / static_cast<double>(sheets));
}

void MainJob(benchmark::State& state, const std::string& road) {
  platform::testing::TempMachineRoot machine;
  std::int64_t pages = 0;
  int round = 0;
  LayerSeconds layers;
  LayerSeconds adapter_road;  // the same sheets' adapter time, for the whole road
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path output = machine.directory() / ("out" + std::to_string(++round));
    bool ready = LoadSheets(machine.root(), kSheets);
    // Once: a sheet's adapter time is the same in every round.
    if (ready && road != "adapter" && round == 1) {
      ready = RunMainJob("adapter", output.string() + "-adapter", &adapter_road) && LoadSheets(machine.root(), kSheets);
    }
    state.ResumeTiming();
    if (!ready || !RunMainJob(road, output, &layers)) {
      state.SkipWithError("the main job did not scan the sheets");
      break;
    }
    pages += kSheets;
  }
  state.SetBytesProcessed(pages * static_cast<std::int64_t>(kPageBytes));
  state.counters["pages_per_minute"] = benchmark::Counter(static_cast<double>(pages) * 60, benchmark::Counter::kIsRate);
  state.counters["png_ms"] = PerSheet(layers, "png", pages);
  if (road == "adapter") {
    state.counters["adapter_ms"] = PerSheet(layers, "adapter", pages);
    return;
  }
  state.counters["adapter_ms"] = PerSheet(adapter_road, "adapter", kSheets);
  layers["hal_and_module"] = layers["source"] - adapter_road["adapter"] * static_cast<double>(pages) / kSheets;
  state.counters["hal_and_module_ms"] = PerSheet(layers, "hal_and_module", pages);
  state.counters["source_ms"] = PerSheet(layers, "source", pages);
}

void BM_MainJobAdapterRoad(benchmark::State& state) { MainJob(state, "adapter"); }
void BM_MainJobWholeRoad(benchmark::State& state) { MainJob(state, "hal"); }

void BM_MemcpyOfTheSamePages(benchmark::State& state) {
  std::vector<std::uint8_t> from(kPageBytes, 0x5A), to(kPageBytes);
  std::int64_t pages = 0;
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kPageBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    ++pages;
  }
  state.SetBytesProcessed(pages * static_cast<std::int64_t>(kPageBytes));
  state.counters["pages_per_minute"] = benchmark::Counter(static_cast<double>(pages) * 60, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_MainJobAdapterRoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_MainJobWholeRoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_MemcpyOfTheSamePages)->Unit(benchmark::kMillisecond);

}  // namespace
