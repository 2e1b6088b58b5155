// The preview worker's bounded item queue.
#include "modules/progress_view/preview_queue.h"

#include <iterator>
#include <utility>

namespace progress_view {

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
  // Kept while the queued copies and the spares fit the queue's bound
  // together; otherwise released on return, outside the lock.
  if (closed_ || bytes_ + spareBytes_ + copy.capacity > byteLimit_) return;
  spareBytes_ += copy.capacity;
  spares_.push_back(std::move(copy));
}

// The copy given back last first: its buffer is still in the cache, and the
// copies in use stay few, the others idle.
BlockCopy PreviewQueue::TakeSpare(std::uint64_t bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (auto it = spares_.rbegin(); it != spares_.rend(); ++it) {
    if (it->capacity >= bytes) {
      BlockCopy spare = std::move(*it);
      spares_.erase(std::next(it).base());
      spareBytes_ -= spare.capacity;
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
    spareBytes_ = 0;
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
    spareBytes_ = 0;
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
