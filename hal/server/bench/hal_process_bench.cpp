// A control round trip and the Read of a duplex letter page through the HAL
// process's socket, against the same calls on a HAL object in this process.
// Both use the same stand-in adapter; the page lands in this process's
// raster blocks either way.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <string>

#include "hal/process/hal_instance_table.h"
#include "hal/remote/imrvhal_marshal.h"
#include "hal/tests/hal_fixture.h"
#include "hal/tests/read_fixture.h"
#include "platform/com/class_registry.h"
#include "platform/process/environment.h"
#include "platform/process/liveness.h"
#include "platform/registry/registry_key.h"
#include "platform/testing/install_file.h"

namespace hal::testing {
namespace {

using namespace platform;

// Works out to 50,490,000 bytes: a line is 2550 * 3 = 7650 bytes, a side 7650 * 3300 = 25,245,000,
// and there are two sides.
constexpr std::uint64_t kPageBytes = 2ull * 2550 * 3 * 3300;  // both sides, 300 dpi colour
// 1,048,050 bytes. Keeping this a multiple of the 7650-byte line means no line is split between
// two blocks.
constexpr std::uint32_t kBlockSize = 7650 * 137;                // about 1 MiB of whole lines
// The division rounds down to 48 and leaves 183,600 bytes over; the + 2 gives 50 blocks, one for
// that rest and one spare.
constexpr std::uint32_t kBlocks = static_cast<std::uint32_t>(kPageBytes / kBlockSize + 2);
constexpr const char* kHalPath = "C:\\Windows\\System32\\DUNE9XHK_0003_0.exe";

// The HAL as a local server of this bench's machine root.
ComPtr<IMRVHAL> remote_hal() {
  // The program, its registry entries and the marshaler must all be in place before
  // CoCreateInstance, which starts the server from them.
  platform::testing::install_file(MachineRoot::current(), DUNE9XHK_PROGRAM, kHalPath);
  RegistryKey key;
  RegistryKey::predefined(RootKey::ClassesRoot).create("AppID\\" + to_string(HalInstanceTable[0].appid), kKeyAllAccess, key);
  // The same `key` is opened again here, so SymbolicName below goes under the imaging class and
  // not under the AppID. The HAL reads that value once at its start.
  RegistryKey::predefined(RootKey::LocalMachine).create(std::string(kImagingClassKey) + "0003", kKeyAllAccess, key);
  key.set_string("SymbolicName", kSymbolicName);
  register_local_server(HalInstanceTable[0].clsid, "MRVHALDUNE9X_0 Class", kHalPath);
  register_imrvhal_marshaler();
  ComPtr<IMRVHAL> hal;
  // A failed activation leaves `hal` null, which the benchmark bodies report as "no HAL".
  CoCreateInstance(HalInstanceTable[0].clsid, nullptr, CLSCTX_LOCAL_SERVER, IMRVHAL::kIid, hal.put_void());
  return hal;
}

bool connect_and_lock(IMRVHAL& hal) {
  auto pid = static_cast<std::int32_t>(::getpid());
  Bstr out;
  Variant id = Variant::of_ui4(static_cast<std::uint32_t>(pid)), result, none;
  std::int32_t status = 0;
  // The && chain keeps the order process id, connect, lock and stops at the first step that fails.
  // Control and LockScanner are given the same pid.
  return hal.Control(MRVHAL_CC_SET_PROCESS_ID, nullptr, out.put(), id.get(), result.get()) == S_OK &&
         hal.Control(MRVHAL_CC_CONNECT, nullptr, out.put(), none.get(), result.get()) == S_OK &&
         hal.LockScanner(pid, &status, 1000) == S_OK;
}

void control_round_trips(benchmark::State& state, IMRVHAL* hal) {
  if (hal == nullptr || !connect_and_lock(*hal)) return state.SkipWithError("no HAL");
  for (auto _ : state) {
    Bstr out;
    // Built anew in each turn, so creating and freeing these values is part of the time measured,
    // for both kinds of HAL.
    Variant in, result = Variant::of_ui4(0);
    if (hal->Control(MRVHAL_CC_STATUS, nullptr, out.put(), in.get(), result.get()) != S_OK) {
      return state.SkipWithError("status failed");
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void page_reads(benchmark::State& state, IMRVHAL* hal) {
  if (hal == nullptr || !connect_and_lock(*hal)) return state.SkipWithError("no HAL");
  // Made once, before the timed loop; every Read gets the same blocks, by name.
  auto blocks = ClientBlocks(kBlockSize, kBlocks);
  Bstr raster = Bstr::from_utf8(NameOf(blocks.get())).value();
  Bstr meta(std::u16string_view(u"None"));
  for (auto _ : state) {
    if (hal->Read(raster.get(), meta.get(), 3) != S_OK) return state.SkipWithError("read failed");
  }
  // Each Read is credited with kPageBytes, not with a counted size, so this constant has to match
  // the page the adapter delivers.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPageBytes));
}

void BM_ControlInProcess(benchmark::State& state) {
  set_environment_variable("DUNE9X_TEST_PAGE_BYTES", std::to_string(kPageBytes));
  HalWorld world(EXCLUSIVE_LLD);
  // The temporary client pointer lives until this whole statement ends, so the raw pointer stays
  // valid for the full run.
  control_round_trips(state, world.NewClient().get());
}
BENCHMARK(BM_ControlInProcess)->UseRealTime();

void BM_ControlThroughHalProcess(benchmark::State& state) {
  HalWorld world(EXCLUSIVE_LLD);
  control_round_trips(state, remote_hal().get());
}
// Wall-clock time is needed because the HAL's share of the work runs in another process, whose CPU
// time this one's does not include.
BENCHMARK(BM_ControlThroughHalProcess)->UseRealTime();

void BM_PageReadInProcess(benchmark::State& state) {
  set_environment_variable("DUNE9X_TEST_PAGE_BYTES", std::to_string(kPageBytes));
  HalWorld world(EXCLUSIVE_LLD);
  page_reads(state, world.NewClient().get());
}
BENCHMARK(BM_PageReadInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PageReadThroughHalProcess(benchmark::State& state) {
  // Set before remote_hal() starts the program, so the setting is there when the HAL comes up.
  set_environment_variable("DUNE9X_TEST_PAGE_BYTES", std::to_string(kPageBytes));
  HalWorld world(EXCLUSIVE_LLD);
  page_reads(state, remote_hal().get());
}
BENCHMARK(BM_PageReadThroughHalProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace hal::testing
