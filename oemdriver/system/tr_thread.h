// Thin wrappers over threads and synchronisation objects for the scan
// engine, the data pipes and the background raster. Each succeeds when it
// returns true (or a wait result of 0).
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "platform/sync/critical_section.h"
#include "platform/sync/kernel_objects.h"

namespace oem {

using TrThreadFunction = unsigned (*)(void* argument);

// A started thread and what its function returned.
struct TrThreadObject {
  std::thread thread;
  unsigned exit_code = 0;
  bool joined = false;
};

// A thread handle variable: empty until CreateTrThread fills it.
using TrThreadHandle = std::unique_ptr<TrThreadObject>;

// Starts `function(argument)` at once; the thread's id (as the debug log
// knows it) goes to `thread_id` when given. A thread ends by returning from
// its function.
bool CreateTrThread(TrThreadHandle& handle, TrThreadFunction function, void* argument, std::uint64_t* thread_id);
// Closes the handle and clears the variable; a thread still running goes on.
bool CloseTrThreadHandle(TrThreadHandle& handle);
// Waits without limit for the thread to end.
bool WaitTrThread(const TrThreadHandle& handle);
// The value the thread's function returned (valid after WaitTrThread).
unsigned TrThreadExitCode(const TrThreadHandle& handle);

// An unnamed auto-reset event, not signalled.
bool CreateTrEvent(platform::Event& event);
// An unnamed mutex, not owned.
bool CreateTrMutex(platform::Mutex& mutex);
bool SetTrEvent(const platform::Event& event);
platform::WaitCode WaitTrObject(const platform::WaitHandle& handle);
bool ReleaseTrMutex(const platform::Mutex& mutex);
// Releases the mutex, waits for the event, takes the mutex again: the
// condition-variable pattern. 0 when all went well.
platform::WaitCode WaitTrEventUnderMutex(const platform::Event& event, const platform::Mutex& mutex);

void ClearTrHandle(platform::WaitHandle& handle);
bool TestTrHandle(const platform::WaitHandle& handle);

}  // namespace oem
