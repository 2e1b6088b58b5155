// Two clients of one HAL process on the emulated scanner, through the real
// adapter: the milliseconds from the holder's unlock to the lock of a client
// that waited for it in the HAL (a process of its own), and how long the
// holder's unlock took to be answered meanwhile.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "client/hal_client.h"
#include "platform/process/process.h"
#include "platform/testing/temp_machine_root.h"
#include "tools/main_job/hal_road_install.h"
#include "tools/main_job/hal_service_run.h"
#include "tools/main_job/tests/waiting_client.h"

namespace {

using Clock = std::chrono::steady_clock;

// Far longer than the benchmark: only the unlock ends the wait.
constexpr std::uint32_t kLockWaitMs = 600000;

// A whole-road job installs the road from the build and scans the new
// machine's sheets; the HAL starts again on demand.
bool InstallRoad(const platform::testing::TempMachineRoot& machine) {
  platform::SpawnOptions options;
  options.program = DUNE9X_SCAN_PATH;
  options.arguments = {DUNE9X_SCAN_PATH, "--road", "hal", "--output", (machine.directory() / "set-up").string()};
  platform::SpawnResult run = platform::Process::spawn(options);
  return run.process && run.process->wait(platform::kInfinite) == platform::WaitResult::Signaled &&
         run.process->exit_code() == 0;
}

void BM_LockFromTheHoldersUnlock(benchmark::State& state) {
  platform::testing::TempMachineRoot machine;
  if (!InstallRoad(machine)) {
    state.SkipWithError("the set-up job failed");
    return;
  }
  const auto pid = static_cast<std::int32_t>(platform::current_process_id());
  double unlock_ms = 0;
  double granted_ms = 0;
  {
    mainjob::HalConnection holder;
    if (holder.Open(mainjob::HalClassIdText())) {
      state.SkipWithError("the holder did not get the scanner");
      return;
    }
    const platform::Semaphore lock = mainjob::testing::OpenScannerLock("0000");
    for (auto _ : state) {
      mainjob::testing::WaitingClient waiting(HAL_TEST_CLIENT, kLockWaitMs);
      if (waiting.Line() != "connected" || !waiting.Lock() || !mainjob::testing::LockWaiterSeen(lock)) {
        state.SkipWithError("the second client does not wait in the HAL");
        break;
      }
      std::int32_t status = -1;
      const Clock::time_point unlock = Clock::now();
      const platform::HRESULT unlocked = holder.get()->UnlockScanner(&status);
      const Clock::time_point answered = Clock::now();
      const std::string result = waiting.Line();
      const std::string returned = waiting.Line();
      if (unlocked != platform::S_OK || result != "0x00000000" || returned.empty()) {
        state.SkipWithError("the second client did not get the scanner");
        break;
      }
      const Clock::time_point granted{Clock::duration(std::chrono::nanoseconds(std::strtoll(returned.c_str(), nullptr, 10)))};
      const std::chrono::duration<double> gap = granted - unlock;
      state.SetIterationTime(gap.count());
      granted_ms += gap.count() * 1000;
      unlock_ms += std::chrono::duration<double, std::milli>(answered - unlock).count();
      if (waiting.End() != 0 || holder.get()->LockScanner(pid, &status, 5000) != platform::S_OK) {
        state.SkipWithError("the scanner did not come back to the holder");
        break;
      }
    }
  }
  mainjob::EndHalService(mainjob::HalServiceName("0000"), 10000);
  state.counters["unlock_answered_ms"] = benchmark::Counter(unlock_ms, benchmark::Counter::kAvgIterations);
  state.counters["lock_granted_ms"] = benchmark::Counter(granted_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LockFromTheHoldersUnlock)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
