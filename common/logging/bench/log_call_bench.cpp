// The cost of a log call: with the feature off it is one flag read; on, it
// formats the line and hands it to the sink.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "common/logging/func_trace.h"
#include "common/logging/log_client.h"

namespace {

// A sink that only counts, so the benchmark measures the block, not a disk.
class CountingSink final : public common::CLogInterface {
 public:
  explicit CountingSink(std::uint32_t level) : level_(level) {}
  void Log(common::LogEntryClass, std::uint32_t, std::uint32_t, const char*, const char*, const char* message) override {
    benchmark::DoNotOptimize(message);
    count_.fetch_add(1, std::memory_order_relaxed);
  }
  common::FeatureFlag* RegisterFeature(const std::string& name) override {
    common::FeatureFlag* flag = common::CLogInterface::RegisterFeature(name);
    flag->store(level_);
    return flag;
  }

 private:
  std::uint32_t level_;
  std::atomic<long> count_{0};
};

class Store {
  DUNE9X_LOGGING_BLOCK("MSXML6StoreSTL")
 public:
  void Query(int i) { KES_LOG_INFO("SelectNode %s returned %d nodes", "/Result/ErrorCode", i); }
  int Traced(int i) {
    int result = i;
    KES_TRACE_METHOD(trace, "MSXML6StoreSTL::Traced");
    if (trace) trace->SetReturnInt(&result, nullptr);
    return result;
  }
};

void Run(benchmark::State& state, std::uint32_t level, bool traced) {
  common::CLogInterfacePtr holder;
  holder.Publish(std::make_unique<CountingSink>(level));
  Store store;
  store.SetLogObject2(&holder);
  int i = 0;
  for (auto _ : state) {
    if (traced) {
      benchmark::DoNotOptimize(store.Traced(++i));
    } else {
      store.Query(++i);
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LogCallFeatureOff(benchmark::State& state) { Run(state, 0, false); }
void BM_LogCallFeatureOn(benchmark::State& state) { Run(state, 7, false); }
void BM_TracedCallOff(benchmark::State& state) { Run(state, 0, true); }
void BM_TracedCallOn(benchmark::State& state) { Run(state, 7, true); }

BENCHMARK(BM_LogCallFeatureOff);
BENCHMARK(BM_LogCallFeatureOn);
BENCHMARK(BM_TracedCallOff);
BENCHMARK(BM_TracedCallOn);

}  // namespace
