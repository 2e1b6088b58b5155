// The second HAL client's process and the scanner lock's waiters.
#include "tools/main_job/tests/waiting_client.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <thread>

#include "hal/process/hal_instance_table.h"
#include "lld/device/scanner_semaphore.h"
#include "platform/registry/registry_key.h"
#include "platform/sync/object_record.h"

namespace mainjob::testing {

WaitingClient::WaitingClient(const std::string& program, std::uint32_t lock_wait_ms) {
  int in[2];
  int out[2];
  // Close-on-exec keeps the parent's pipe ends out of the child. If the child held a copy of its
  // own input's write end, closing `to_` would never show it the end of input.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  platform::SpawnOptions options;
  options.program = program;
  options.arguments = {program, "lock-on-cue", platform::to_string(hal::HalInstanceTable[0].clsid),
                       std::to_string(lock_wait_ms)};
  options.stdin_fd = in[0];
  options.stdout_fd = out[1];
  platform::SpawnResult spawned = platform::Process::spawn(options);
  ::close(in[0]);
  ::close(out[1]);
  // The child's ends were closed here just before, so reading `from_` reports the end once the
  // child has gone.
  to_.reset(in[1]);
  from_.reset(out[0]);
  if (spawned.process) process_.emplace(std::move(*spawned.process));
}

WaitingClient::~WaitingClient() {
  // Input is closed before the wait, because its end is what makes the client finish; the other
  // way round the unlimited wait could hang.
  to_.reset();
  if (process_) process_->wait(platform::kInfinite);
}

std::string WaitingClient::Line() {
  std::string text;
  const auto until = std::chrono::steady_clock::now() + kClientPatience;
  for (char c = 0; c != '\n';) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd ready{from_.get(), POLLIN, 0};
    // One deadline covers the whole line, not each byte. The check for time left also keeps a
    // negative timeout from poll, which would wait without limit.
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) return {};
    // Reading single bytes takes nothing beyond the newline, so Answered can still see a following
    // line in the pipe. A line cut off by the end of output is dropped.
    if (::read(from_.get(), &c, 1) != 1) return {};
    if (c != '\n') text.push_back(c);
  }
  return text;
}

bool WaitingClient::Answered() const {
  pollfd ready{from_.get(), POLLIN, 0};
  return ::poll(&ready, 1, 0) == 1;
}

bool WaitingClient::Lock() { return ::write(to_.get(), "\n", 1) == 1; }

std::uint32_t WaitingClient::End() {
  to_.reset();
  // The limit is 60 seconds; a client that never started also gives 255.
  if (!process_ || process_->wait(60000) != platform::WaitResult::Signaled) return 255;
  return process_->exit_code();
}

platform::Semaphore OpenScannerLock(const std::string& class_key_index) {
  platform::RegistryKey device;
  std::string symbolic_name;
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
              .open(std::string(hal::kImagingClassKey) + class_key_index, platform::kKeyRead, device) !=
          platform::kErrorSuccess ||
      device.get_string("SymbolicName", symbolic_name) != platform::kErrorSuccess) {
    return {};
  }
  // The lock's name is built from the unit part of the device's registered symbolic name.
  const std::optional<std::string> unit = lld::SemaphoreUnitPart(symbolic_name);
  if (!unit) return {};
  return platform::Semaphore::open("Global\\DUNE9XLLD_" + *unit).object;
}

bool LockWaiterSeen(const platform::Semaphore& lock) {
  if (!lock) return false;
  const auto until = std::chrono::steady_clock::now() + kClientPatience;
  // Looks every 2 ms.
  while (lock.record()->waiters.load() == 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace mainjob::testing
