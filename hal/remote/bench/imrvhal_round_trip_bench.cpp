// A Control round trip and a Read call through the HAL's socket, against the
// same calls on an object in this process.
#include <benchmark/benchmark.h>

#include <string>

#include "hal/remote/imrvhal_marshal.h"
#include "hal/remote/tests/fake_hal.h"
#include "platform/com/class_registry.h"
#include "platform/testing/install_file.h"
#include "platform/testing/temp_machine_root.h"

namespace {

using namespace platform;
using hal::IMRVHAL;

// The path contains a space, which is why remote_hal puts quotes around it in the registered
// command line.
constexpr const char* kServerPath = "C:\\Program Files\\Kestrelon\\FakeHal.exe";

// Both Control benchmarks run this same loop through the interface, so their difference is the
// cost of the way to the object. All the pointers are set because FakeHal::Control returns E_FAIL
// when an output or pvBufIn is null.
void control_calls(benchmark::State& state, IMRVHAL& hal) {
  Bstr in(std::u16string_view(u"<Control><Name>Lamp</Name></Control>"));
  for (auto _ : state) {
    // Made anew on each pass: FakeHal's answer quotes the text it found in *strXMLOut, so a reused
    // string would grow with every call and distort the timing.
    Bstr out;
    Variant buf_in = Variant::of_ui4(1);
    Variant buf_out = Variant::of_i4(0);
    HRESULT hr = hal.Control(hal::testing::kFakeAnswerValue, in.get(), out.put(), buf_in.get(), buf_out.get());
    if (hr != S_OK) state.SkipWithError("Control failed");
    benchmark::DoNotOptimize(out.get());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void read_calls(benchmark::State& state, IMRVHAL& hal) {
  Bstr raster(std::u16string_view(u"Raster")), meta(std::u16string_view(u"None"));
  for (auto _ : state) {
    // FakeHal accepts boundaries 1 to 6; 3 gets S_OK.
    if (hal.Read(raster.get(), meta.get(), 3) != S_OK) state.SkipWithError("Read failed");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The program and its registration have to be in place before create_instance, and so does the
// marshaler that supplies this process's proxy. The result is not checked here: a null pointer
// tells the caller that it failed.
ComPtr<IMRVHAL> remote_hal(const platform::testing::TempMachineRoot& root) {
  platform::testing::install_file(root.root(), FAKE_HAL_SERVER, kServerPath);
  register_local_server(hal::testing::kFakeHalClass, "Fake HAL", std::string("\"") + kServerPath + "\" --idle-ms 100");
  hal::register_imrvhal_marshaler();
  ComPtr<IMRVHAL> object;
  create_instance(hal::testing::kFakeHalClass, CLSCTX_LOCAL_SERVER, object);
  return object;
}

void BM_ControlInProcess(benchmark::State& state) {
  ComPtr<hal::testing::FakeHal> fake = make_com_object<hal::testing::FakeHal>();
  control_calls(state, *fake);
}
BENCHMARK(BM_ControlInProcess);

void BM_ControlThroughSocket(benchmark::State& state) {
  // Declared before `hal`, so the proxy is released before the root goes away.
  platform::testing::TempMachineRoot root;
  ComPtr<IMRVHAL> hal = remote_hal(root);
  if (!hal) return state.SkipWithError("no HAL");
  control_calls(state, *hal);
}
BENCHMARK(BM_ControlThroughSocket);

void BM_ReadCallInProcess(benchmark::State& state) {
  ComPtr<hal::testing::FakeHal> fake = make_com_object<hal::testing::FakeHal>();
  read_calls(state, *fake);
}
BENCHMARK(BM_ReadCallInProcess);

void BM_ReadCallThroughSocket(benchmark::State& state) {
  platform::testing::TempMachineRoot root;
  ComPtr<IMRVHAL> hal = remote_hal(root);
  if (!hal) return state.SkipWithError("no HAL");
  read_calls(state, *hal);
}
BENCHMARK(BM_ReadCallThroughSocket);

}  // namespace
