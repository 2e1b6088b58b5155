// The HAL test fixture.
#include "hal/tests/hal_fixture.h"

#include <unistd.h>

#include "platform/com/class_registry.h"
#include "platform/testing/install_file.h"

namespace hal::testing {

namespace {
constexpr const char* kMemMgrPath = "C:\\Program Files\\Common Files\\Kestrelon\\MRVMemMgr.dll";
}

// The machine root is the first member, so it exists before module_ is built and goes away last. A
// failing setup step throws, since the constructor cannot use GoogleTest's fatal assertions.
HalWorld::HalWorld(const char* adapter) : module_(ScannerSettings{kSymbolicName, "DUNE9XK.dll", ""}) {
  platform::testing::install_file(root_.root(), DUNE9X_MEMMGR_MODULE, kMemMgrPath);
  memmgr_ = platform::Library::load(kMemMgrPath);
  if (!memmgr_) throw std::runtime_error("memory manager does not load");
  auto* register_server = memmgr_->function<platform::DllRegisterServerFunction>("DllRegisterServer");
  if (register_server == nullptr || register_server() != platform::S_OK) {
    throw std::runtime_error("memory manager does not register");
  }
  if (adapter != nullptr) {
    platform::testing::install_file(root_.root(), adapter, kAdapterPath);
    adapter_ = platform::Library::load("DUNE9XK.dll");
    if (!adapter_) throw std::runtime_error("fake adapter does not load");
    auto* instance = adapter_->function<FakeLldInstanceFunction>("FakeLldInstance");
    // An adapter without this export leaves fake_ null; fake() of HalTest and TakeCalls must not
    // be used then.
    if (instance != nullptr) {
      fake_ = instance();
      fake_->Reset();
    }
  }
}

HalWorld::~HalWorld() {
  // Lets go of a call still held by BlockNext, which would otherwise wait on during teardown.
  if (fake_ != nullptr) fake_->Release();
  platform::CoFreeUnusedLibraries();
}

// The client is built on a pointer to module_, so it must be released before this object is
// destroyed.
platform::ComPtr<IMRVHAL> HalWorld::NewClient() {
  platform::ComPtr<CHALScanner> object = platform::make_com_object<CHALScanner>(&module_);
  return platform::ComPtr<IMRVHAL>(object.get());
}

std::vector<CallRecord> HalWorld::TakeCalls() {
  std::vector<CallRecord> calls = fake_->Calls();
  // The min keeps the start inside the list when a Reset has shortened it: with 5 seen and 2
  // recorded, the copy starts at 2 and is empty.
  std::vector<CallRecord> fresh(calls.begin() + static_cast<std::ptrdiff_t>(std::min(calls_seen_, calls.size())),
                                calls.end());
  calls_seen_ = calls.size();
  return fresh;
}

HRESULT HalTest::Control(IMRVHAL* hal, std::uint32_t lCC, std::string* out) {
  platform::Bstr answer;
  platform::Variant in;
  platform::Variant result;
  HRESULT hr = hal->Control(static_cast<std::int32_t>(lCC), nullptr, answer.put(), in.get(), result.get());
  // A missing or unconvertible answer reads as an empty string; the HRESULT tells whether the call
  // succeeded.
  if (out != nullptr) *out = answer.to_utf8().value_or("");
  return hr;
}

// The process id has to be set before CONNECT. A failed ASSERT returns only from this function, so
// callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
void HalTest::Connect(IMRVHAL* hal) {
  platform::Bstr answer;
  platform::Variant pid = platform::Variant::of_ui4(static_cast<std::uint32_t>(::getpid()));
  platform::Variant out;
  ASSERT_EQ(hal->Control(MRVHAL_CC_SET_PROCESS_ID, nullptr, answer.put(), pid.get(), out.get()), platform::S_OK);
  ASSERT_EQ(Control(hal, MRVHAL_CC_CONNECT), platform::S_OK);
}

void HalTest::ConnectAndLock(IMRVHAL* hal) {
  ASSERT_NO_FATAL_FAILURE(Connect(hal));
  std::int32_t status = -1;
  ASSERT_EQ(hal->LockScanner(static_cast<std::int32_t>(::getpid()), &status, 1000), platform::S_OK);
}

std::vector<std::uint32_t> CodesOf(const std::vector<CallRecord>& calls) {
  std::vector<std::uint32_t> codes;
  for (const CallRecord& call : calls) codes.push_back(call.code);
  return codes;
}

}  // namespace hal::testing
