// Edits on one long-lived document: the time per edit and the memory held
// must stay flat from 10k to 1M edits (a HAL keeps its settings for days).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "common/xml/msxml6_store_stl.h"

namespace {

const char kSettings[] =
    "<Settings><Scan><Resolution>300</Resolution><Mode>Color</Mode></Scan><Device Timeout=\"15\"/></Settings>";

std::size_t HeapInUse() { return mallinfo2().uordblks; }

// One store per run; `edit` is applied `edits` times; reports edits per
// second, the heap grown over the run and the removed nodes still held.
template <class Edit>
void RunEdits(benchmark::State& state, const char* xpath, Edit edit) {
  const int edits = static_cast<int>(state.range(0));
  std::size_t grown = 0;
  std::size_t retired = 0;
  for (auto _ : state) {
    common::MSXML6StoreSTL store;
    if (!store.LoadXML(kSettings) || !store.SelectNode(xpath)) {
      state.SkipWithError("document set-up failed");
      return;
    }
    // A saved position, as callers keep them, must not stop the freeing.
    auto saved = store.SaveContext();
    const std::size_t before = HeapInUse();
    for (int i = 0; i < edits; ++i) {
      if (!edit(store, i)) {
        state.SkipWithError("edit refused");
        return;
      }
    }
    const std::size_t after = HeapInUse();
    grown = after > before ? after - before : 0;
    retired = store.Dom().RetiredNodeCount();
    store.FreeContext(std::move(saved));
  }
  state.SetItemsProcessed(state.iterations() * edits);
  state.counters["heap_grown_bytes"] = static_cast<double>(grown);
  state.counters["removed_nodes_held"] = static_cast<double>(retired);
}

void BM_SetContextTextInt(benchmark::State& state) {
  RunEdits(state, "/Settings/Scan/Resolution",
           [](common::MSXML6StoreSTL& store, int i) { return store.SetContextTextInt(i); });
}

void BM_SetAttributeInt(benchmark::State& state) {
  RunEdits(state, "/Settings/Device",
           [](common::MSXML6StoreSTL& store, int i) { return store.SetAttributeInt("Timeout", i); });
}

void BM_SetTextInt(benchmark::State& state) {
  RunEdits(state, "/Settings/Scan",
           [](common::MSXML6StoreSTL& store, int i) { return store.SetTextInt("Mode", i); });
}

BENCHMARK(BM_SetContextTextInt)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetAttributeInt)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetTextInt)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
