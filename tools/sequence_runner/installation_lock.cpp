// The machine's installation mutex.
#include "tools/sequence_runner/installation_lock.h"

#include "platform/installer/installation_processes.h"

namespace sequence_runner {

namespace {
constexpr const char* kInstallationMutex = "Global\\_MSIExecute";
}  // namespace

std::optional<InstallationLock> take_installation_lock() {
  platform::Created<platform::Mutex> mutex = platform::Mutex::create(false, kInstallationMutex);
  if (!mutex.object) return std::nullopt;
  // A wait of zero refuses at once when another run holds the mutex. An abandoned mutex is owned
  // after the wait just as a free one is.
  const platform::WaitCode taken = mutex.object.wait(0);
  if (taken != platform::kWaitObject0 && taken != platform::kWaitAbandoned0) return std::nullopt;
  platform::UniqueFd share = platform::claim_installation_share();
  if (!share.valid()) {
    // The mutex is already owned here, so a refusal has to give it back or later runs would find
    // it held.
    mutex.object.release();
    return std::nullopt;
  }
  return InstallationLock{std::move(mutex.object), std::move(share)};
}

}  // namespace sequence_runner
