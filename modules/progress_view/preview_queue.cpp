// The preview worker's bounded item queue.
#include "modules/progress_view/preview_queue.h"

#include <utility>

namespace progress_view {

namespace {
constexpr std::size_t kMaxSpares = 4;
}

bool PreviewQueue::EnqueueItem(BlockCopy copy) {
  std::unique_lock<std::mutex> hold(mutex_);
  spaceEvent_.wait(hold, [&] { return closed_ || items_.empty() || bytes_ + copy.bytes <= byteLimit_; });
  if (closed_) return false;
  bytes_ += copy.bytes;
  items_.push_back(std::move(copy));
  dataEvent_.notify_one();
  return true;
}

std::optional<BlockCopy> PreviewQueue::DequeueItem() {
  std::unique_lock<std::mutex> hold(mutex_);
  dataEvent_.wait(hold, [&] { return closed_ || !items_.empty(); });
  if (items_.empty()) return std::nullopt;
  BlockCopy first = std::move(items_.front());
  items_.pop_front();
  bytes_ -= first.bytes;
  spaceEvent_.notify_all();
  return first;
}

void PreviewQueue::ReturnSpare(BlockCopy copy) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (closed_ || spares_.size() >= kMaxSpares) return;  // released on return, outside the lock
  spares_.push_back(std::move(copy));
}

BlockCopy PreviewQueue::TakeSpare(std::uint64_t bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (auto it = spares_.begin(); it != spares_.end(); ++it) {
    if (it->capacity >= bytes) {
      BlockCopy spare = std::move(*it);
      spares_.erase(it);
      return spare;
    }
  }
  return {};
}

void PreviewQueue::Close() {
  std::deque<BlockCopy> spares;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    closed_ = true;
    spares.swap(spares_);
    dataEvent_.notify_all();
    spaceEvent_.notify_all();
  }
  // No block comes any more: the spares go, outside the lock.
}

void PreviewQueue::FlushQueue() {
  std::deque<BlockCopy> dropped;
  std::deque<BlockCopy> spares;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    closed_ = true;
    dropped.swap(items_);
    spares.swap(spares_);
    bytes_ = 0;
    dataEvent_.notify_all();
    spaceEvent_.notify_all();
  }
  // Released outside the lock: an item's release may run arbitrary code.
}

std::size_t PreviewQueue::Size() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return items_.size();
}

}  // namespace progress_view
