// Threads and synchronisation wrappers on the platform's kernel objects.
#include "oemdriver/system/tr_thread.h"

#include <future>
#include <thread>

#include "oemdriver/debuglog/log_writer.h"

namespace oem {

// The object is on the heap before the thread starts, and the lambda writes the exit code through
// its raw pointer, which stays the same when ownership moves to `handle`. A failed allocation or
// thread start ends as false, with `handle` untouched.
bool CreateTrThread(TrThreadHandle& handle, TrThreadFunction function, void* argument, std::uint64_t* thread_id) {
  if (function == nullptr) return false;
  try {
    auto object = std::make_unique<TrThreadObject>();
    std::promise<std::uint64_t> started;
    std::future<std::uint64_t> id = started.get_future();
    TrThreadObject* raw = object.get();
    raw->thread = std::thread([raw, function, argument, &started] {
      started.set_value(CurrentLogThreadId());
      raw->exit_code = function(argument);
    });
    // Blocks until the new thread has reported its log id, so `*thread_id` is filled before the
    // caller goes on.
    std::uint64_t new_id = id.get();
    if (thread_id != nullptr) *thread_id = new_id;
    handle = std::move(object);
    return true;
  } catch (...) {
    return false;
  }
}

bool CloseTrThreadHandle(TrThreadHandle& handle) {
  if (!handle) return false;
  if (handle->thread.joinable()) handle->thread.detach();
  handle.reset();
  return true;
}

bool WaitTrThread(const TrThreadHandle& handle) {
  if (!handle) return false;
  if (!handle->joined) {
    // A thread waiting for itself would never end, so that case returns false. `joined` lets a
    // repeated wait succeed, although a std::thread can be joined only once.
    if (!handle->thread.joinable() || handle->thread.get_id() == std::this_thread::get_id()) return false;
    handle->thread.join();
    handle->joined = true;
  }
  return true;
}

// Gives 0 until WaitTrThread has joined the thread, so 0 alone does not tell a running thread from
// one that returned 0.
unsigned TrThreadExitCode(const TrThreadHandle& handle) { return handle && handle->joined ? handle->exit_code : 0; }

bool CreateTrEvent(platform::Event& event) {
  auto created = platform::Event::create(platform::EventReset::kAuto, false);
  // On failure the caller's event keeps what it held.
  if (!created.ok()) return false;
  event = std::move(created.object);
  return true;
}

bool CreateTrMutex(platform::Mutex& mutex) {
  auto created = platform::Mutex::create(false);
  if (!created.ok()) return false;
  mutex = std::move(created.object);
  return true;
}

bool SetTrEvent(const platform::Event& event) { return event.set(); }

platform::WaitCode WaitTrObject(const platform::WaitHandle& handle) {
  return platform::wait_for_single_object(handle, platform::kWaitForever);
}

bool ReleaseTrMutex(const platform::Mutex& mutex) { return mutex.release() == platform::kErrorSuccess; }

platform::WaitCode WaitTrEventUnderMutex(const platform::Event& event, const platform::Mutex& mutex) {
  return platform::wait_for_event_under_mutex(event, mutex);
}

void ClearTrHandle(platform::WaitHandle& handle) { handle.close(); }

bool TestTrHandle(const platform::WaitHandle& handle) { return handle.valid(); }

}  // namespace oem
