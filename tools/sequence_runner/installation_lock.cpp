// The machine's installation mutex.
#include "tools/sequence_runner/installation_lock.h"

namespace sequence_runner {

namespace {
constexpr const char* kInstallationMutex = "Global\\_MSIExecute";
}  // namespace

std::optional<platform::Mutex> take_installation_lock() {
  platform::Created<platform::Mutex> mutex = platform::Mutex::create(false, kInstallationMutex);
  if (!mutex.object) return std::nullopt;
  const platform::WaitCode taken = mutex.object.wait(0);
  if (taken != platform::kWaitObject0 && taken != platform::kWaitAbandoned0) return std::nullopt;
  return std::move(mutex.object);
}

}  // namespace sequence_runner
