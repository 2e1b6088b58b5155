// The job of a client that died picks no further sheet: the HAL outlives its
// clients, and the object of a dead one is released only once the loop
// thread reaches it, maybe after the I/O thread has picked again. The
// locking client's going stops the feed at once, in this process only (the
// library here runs that client's job), and never another client's job.
#pragma once

#include <memory>
#include <mutex>

#include "platform/com/remote/call_context.h"
#include "platform/sync/kernel_objects.h"

namespace hal {

class DeadClientStop {
 public:
  DeadClientStop() = default;
  ~DeadClientStop() { Disarm(); }
  DeadClientStop(const DeadClientStop&) = delete;
  DeadClientStop& operator=(const DeadClientStop&) = delete;

  // In the locking call: the calling client's going stops this process's
  // job. An in-process caller (no connection) arms nothing.
  void Arm();
  // The lock is given back: a later job starts free of the stop.
  void Disarm();

 private:
  std::mutex mutex_;
  std::shared_ptr<platform::ClientDeparture> departure_;
  std::shared_ptr<platform::Event> stop_;
};

}  // namespace hal
