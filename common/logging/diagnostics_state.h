// The diagnostics state of this module: the logging thread, its stop event
// and the holder of the published sink. Internal to the logging core.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "common/logging/log_interface.h"

namespace common {

struct DiagnosticsState {
  DiagnosticsState();
  // Stops a thread still running when the module goes away.
  ~DiagnosticsState();
  DiagnosticsState(const DiagnosticsState&) = delete;
  DiagnosticsState& operator=(const DiagnosticsState&) = delete;

  // Declared first so it is destroyed last, after the thread has stopped.
  CLogInterfacePtr holder;

  // Serialises StartDiagnostics and StopDiagnostics.
  std::mutex control_mutex;
  // The diagnostics lock: publishing and emptying the holder, config events.
  std::mutex diagnostics_mutex;
  std::thread thread;
  // The process that started the thread: a child forked without exec
  // inherits this state but not the thread.
  pid_t thread_owner = 0;
  int stop_event = -1;  // eventfd, owned while the thread runs
  std::string company;
  std::string application;

  // Counts configuration readings finished by the logging thread.
  std::mutex reads_mutex;
  std::condition_variable reads_changed;
  std::uint64_t config_reads = 0;
};

// This module's state (each module carries its own copy of the library).
DiagnosticsState& ModuleDiagnostics();

}  // namespace common
