// Pages per minute of the main job, duplex colour letter pages at 300 dpi,
// along the adapter road and along the whole road (HAL process, in-process
// module, progress view, PNG files), against a memcpy of the same bytes.
// The difference between the two roads is the time the HAL and pipeline
// layers add.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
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

bool RunMainJob(const std::string& road, const std::filesystem::path& output) {
  platform::SpawnOptions options;
  options.program = DUNE9X_SCAN_PATH;
  options.arguments = {DUNE9X_SCAN_PATH, "--road", road, "--source", "duplex", "--output", output.string()};
  platform::SpawnResult run = platform::Process::spawn(options);
  return run.process && run.process->wait(platform::kInfinite) == platform::WaitResult::Signaled &&
         run.process->exit_code() == 0;
}

void MainJob(benchmark::State& state, const std::string& road) {
  platform::testing::TempMachineRoot machine;
  std::int64_t pages = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path output = machine.directory() / ("out" + std::to_string(++round));
    const bool loaded = LoadSheets(machine.root(), kSheets);
    state.ResumeTiming();
    if (!loaded || !RunMainJob(road, output)) {
      state.SkipWithError("the main job did not scan the sheets");
      break;
    }
    pages += kSheets;
  }
  state.SetBytesProcessed(pages * static_cast<std::int64_t>(kPageBytes));
  state.counters["pages_per_minute"] = benchmark::Counter(static_cast<double>(pages) * 60, benchmark::Counter::kIsRate);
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
