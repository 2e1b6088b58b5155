// The uncontended named auto-reset event used as a cross-process lock: one
// take (wait) and one give-back (set) per iteration, as every exported call
// of the OEM library does.
#include <benchmark/benchmark.h>

#include "platform/sync/kernel_objects.h"
#include "platform/testing/temp_machine_root.h"

namespace {

void run_lock_cycle(benchmark::State& state, std::uint32_t timeout_ms) {
  platform::testing::TempMachineRoot root;
  auto lock = platform::Event::create(platform::EventReset::kAuto, true, "Global\\TRDrv2006ACCESSA",
                                      platform::ObjectFlags::kLockObject);
  if (!lock.ok()) {
    state.SkipWithError("cannot create the lock event");
    return;
  }
  for (auto _ : state) {
    if (lock.object.wait(timeout_ms) != platform::kWaitObject0) {
      state.SkipWithError("lock not taken");
      break;
    }
    lock.object.set();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_NamedLockEventWait0AndSet(benchmark::State& state) { run_lock_cycle(state, 0); }
void BM_NamedLockEventWait10000AndSet(benchmark::State& state) { run_lock_cycle(state, 10000); }

BENCHMARK(BM_NamedLockEventWait0AndSet);
BENCHMARK(BM_NamedLockEventWait10000AndSet);

}  // namespace
