// A machine root with the fake adapter installed as "DUNE9XK.dll", the memory
// manager registered, and a HAL service module whose client objects tests
// create as COM objects.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hal/scanner/hal_scanner_coclass.h"
#include "hal/tests/fake_lld/fake_lld.h"
#include "platform/com/com_ptr.h"
#include "platform/modules/module_loader.h"
#include "platform/testing/temp_machine_root.h"

namespace hal::testing {

inline constexpr const char* kSymbolicName =
    "\\\\?\\usb#vid_e7a2&pid_04dd#5&1a2b3c&0&2#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
inline constexpr const char* kAdapterPath = "C:\\Windows\\System32\\DUNE9XK.dll";

// The pieces of the fixture, usable outside GoogleTest (benchmarks).
class HalWorld {
 public:
  // Installs `adapter` (a built file; null installs none).
  explicit HalWorld(const char* adapter);
  ~HalWorld();

  FakeLldScript* fake() const { return fake_; }
  CMRVHALServiceModule& module() { return module_; }
  // A new client object, as the class factory would make it.
  platform::ComPtr<IMRVHAL> NewClient();
  // The calls the adapter saw since the last call of this (or the start).
  std::vector<CallRecord> TakeCalls();

 private:
  platform::testing::TempMachineRoot root_;
  std::optional<platform::Library> adapter_;
  std::optional<platform::Library> memmgr_;
  FakeLldScript* fake_ = nullptr;
  CMRVHALServiceModule module_;
  std::size_t calls_seen_ = 0;
};

class HalTest : public ::testing::Test {
 protected:
  explicit HalTest(const char* adapter = FAKE_LLD) : world_(adapter) {}

  FakeLldScript& fake() { return *world_.fake(); }
  CMRVHALServiceModule& module() { return world_.module(); }
  platform::ComPtr<IMRVHAL> NewClient() { return world_.NewClient(); }
  std::vector<CallRecord> TakeCalls() { return world_.TakeCalls(); }

  // Control with an empty in-string and empty variants; the answer string in `out`.
  HRESULT Control(IMRVHAL* hal, std::uint32_t lCC, std::string* out = nullptr);
  // SET_PROCESS_ID with this process, then CONNECT; both must succeed.
  void Connect(IMRVHAL* hal);
  void ConnectAndLock(IMRVHAL* hal);

  HalWorld world_;
};

// An adapter answer that fails with `code`.
inline ControlStep AdapterFailure(std::int32_t code) {
  ControlStep step;
  step.ok = false;
  step.error_code = code;
  step.description = "failed";
  return step;
}

// The codes of the calls, in order.
std::vector<std::uint32_t> CodesOf(const std::vector<CallRecord>& calls);

}  // namespace hal::testing
