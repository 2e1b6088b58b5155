// The disposal's thread: sheets destroyed in the order they left the path.
#include "emulator/scan/sheet_disposal.h"

#include <utility>

namespace emulator {

SheetDisposal::~SheetDisposal() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  ready_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void SheetDisposal::dispose(std::shared_ptr<void> held) {
  if (!held) return;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(held));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  ready_.notify_one();
}

void SheetDisposal::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return !queue_.empty() || ending_; });
    if (queue_.empty()) return;
    std::shared_ptr<void> held = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    held.reset();  // closes and removes its page files, outside the lock
    lock.lock();
  }
}

}  // namespace emulator
