// Start and stop of the logging core, as a HAL does per client: the time of a
// cycle and the heap a cycle leaves behind (which must stay at zero).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "common/logging/diagnostics.h"
#include "framework/diagnostics/diag_config_file.h"
#include "framework/diagnostics/diag_paths.h"
#include "platform/machine/machine_creation.h"
#include "platform/machine/machine_root.h"

namespace {

// A machine root of its own with a configuration, so every start creates the
// configuration server and the sink.
class BenchRoot {
 public:
  BenchRoot() {
    char pattern[] = "/tmp/dune9x-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    directory_ = pattern;
    ::setenv(platform::MachineRoot::kEnvironmentVariable, pattern, 1);
    platform::create_machine(platform::MachineRoot::current());
    framework::diagnostics::DiagConfig config;
    config.SetLevel("DUNE9XHAL", "*", 7);
    config.Save(framework::diagnostics::DiagConfigPath(platform::MachineRoot::current()));
  }
  ~BenchRoot() {
    std::error_code ignored;
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
  }

 private:
  std::filesystem::path directory_;
};

void BM_StartStopCycle(benchmark::State& state) {
  BenchRoot root;
  // The first cycle builds what lives as long as the process (feature table,
  // parser tables); it is not counted.
  common::StartDiagnostics("Kestrelon", "DUNE9XHAL");
  common::StopDiagnostics();
  const std::size_t before = mallinfo2().uordblks;
  for (auto _ : state) {
    common::StartDiagnostics("Kestrelon", "DUNE9XHAL");
    common::StopDiagnostics();
  }
  const std::size_t after = mallinfo2().uordblks;
  const double grown = after > before ? static_cast<double>(after - before) : 0.0;
  state.counters["heap_kept_per_cycle_bytes"] = grown / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_StartStopCycle)->Iterations(200);

}  // namespace
