// Starting and stopping this module's logging core, and the logging thread.
#include "common/logging/diagnostics.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <future>
#include <memory>

#include "common/logging/diagnostics_state.h"
#include "common/logging/feature_table.h"
#include "common/logging/kes_diag_sink.h"

namespace common {
namespace {

void CountConfigRead(DiagnosticsState& state) {
  {
    std::lock_guard lock(state.reads_mutex);
    ++state.config_reads;
  }
  state.reads_changed.notify_all();
}

// Waits for the stop event and handles the server's change events until then.
void WaitForStop(DiagnosticsState& state, _KesDiagSink& sink) {
  for (;;) {
    pollfd events[2] = {{state.stop_event, POLLIN, 0}, {sink.ChangeEventDescriptor(), POLLIN, 0}};
    const int ready = ::poll(events, events[1].fd >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (events[0].revents) return;
    if (events[1].revents) {
      std::lock_guard lock(state.diagnostics_mutex);
      if (sink.DeliverConfigEvent()) CountConfigRead(state);
    }
  }
}

void LoggingThread(DiagnosticsState& state, std::promise<void> ready) {
  bool signalled = false;
  try {
    auto sink = std::make_unique<_KesDiagSink>(state.company, state.application);
    _KesDiagSink* published = nullptr;
    {
      std::lock_guard lock(state.diagnostics_mutex);
      if (sink->HasServer()) {
        published = sink.get();
        state.holder.Publish(std::move(sink));
      }
    }
    if (published) CountConfigRead(state);
    ready.set_value();
    signalled = true;
    if (!published) return;  // no server: the thread ends at once
    WaitForStop(state, *published);
    std::lock_guard lock(state.diagnostics_mutex);
    state.holder.Empty();
  } catch (...) {
    // StartDiagnostics waits for this signal on every way out.
    if (!signalled) ready.set_value();
  }
}

// In a child forked without exec, the logging thread and its stop event
// belong to the parent: the child lets go of them without touching them (a
// signal on the shared event would stop the parent's thread) and of the sink
// it inherited, so it can start a thread of its own.
void ForgetInheritedThread(DiagnosticsState& state) {
  if (!state.thread.joinable() || state.thread_owner == ::getpid()) return;
  state.thread.detach();  // never joined here: it does not run in this process
  if (state.stop_event >= 0) ::close(state.stop_event);
  state.stop_event = -1;
  state.holder.Empty();
}

void StopLocked(DiagnosticsState& state) {
  ForgetInheritedThread(state);
  if (state.thread.joinable()) {
    const std::uint64_t one = 1;
    ssize_t n;
    do {
      n = ::write(state.stop_event, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
    // The thread's only wait is on the stop event, so it ends promptly.
    state.thread.join();
  }
  if (state.stop_event >= 0) {
    ::close(state.stop_event);
    state.stop_event = -1;
  }
  state.company.clear();
  state.application.clear();
}

}  // namespace

DiagnosticsState::DiagnosticsState() {
  // Builds the feature table first, so it outlives this state and its thread.
  SnapshotFeatureNames();
}

DiagnosticsState::~DiagnosticsState() {
  std::lock_guard lock(control_mutex);
  StopLocked(*this);
}

DiagnosticsState& ModuleDiagnostics() {
  static DiagnosticsState state;
  return state;
}

void StartDiagnostics(const std::string& company, const std::string& application) {
  DiagnosticsState& state = ModuleDiagnostics();
  std::lock_guard lock(state.control_mutex);
  ForgetInheritedThread(state);
  if (state.thread.joinable()) return;
  state.stop_event = ::eventfd(0, EFD_CLOEXEC);
  if (state.stop_event < 0) return;
  state.company = company;
  state.application = application;
  std::promise<void> ready;
  std::future<void> started = ready.get_future();
  try {
    state.thread = std::thread(LoggingThread, std::ref(state), std::move(ready));
    state.thread_owner = ::getpid();
  } catch (const std::system_error&) {
    ::close(state.stop_event);
    state.stop_event = -1;
    return;
  }
  started.wait();
}

void StopDiagnostics() {
  DiagnosticsState& state = ModuleDiagnostics();
  std::lock_guard lock(state.control_mutex);
  StopLocked(state);
}

std::uint64_t DiagnosticsConfigReads() {
  DiagnosticsState& state = ModuleDiagnostics();
  std::lock_guard lock(state.reads_mutex);
  return state.config_reads;
}

bool WaitForDiagnosticsConfigRead(std::uint64_t after, std::chrono::milliseconds timeout) {
  DiagnosticsState& state = ModuleDiagnostics();
  std::unique_lock lock(state.reads_mutex);
  return state.reads_changed.wait_for(lock, timeout, [&] { return state.config_reads > after; });
}

}  // namespace common
