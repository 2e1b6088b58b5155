// The preview worker's bounded item queue.
#include "modules/progress_view/preview_queue.h"

#include <utility>

namespace progress_view {

bool PreviewQueue::EnqueueItem(QueuedItem item, std::uint64_t bytes) {
  std::unique_lock<std::mutex> hold(mutex_);
  spaceEvent_.wait(hold, [&] { return closed_ || items_.empty() || bytes_ + bytes <= byteLimit_; });
  if (closed_) return false;
  items_.push_back({std::move(item), bytes});
  bytes_ += bytes;
  dataEvent_.notify_one();
  return true;
}

std::optional<QueuedItem> PreviewQueue::DequeueItem() {
  std::unique_lock<std::mutex> hold(mutex_);
  dataEvent_.wait(hold, [&] { return closed_ || !items_.empty(); });
  if (items_.empty()) return std::nullopt;
  Entry first = std::move(items_.front());
  items_.pop_front();
  bytes_ -= first.bytes;
  spaceEvent_.notify_all();
  return std::move(first.item);
}

void PreviewQueue::Close() {
  std::lock_guard<std::mutex> hold(mutex_);
  closed_ = true;
  dataEvent_.notify_all();
  spaceEvent_.notify_all();
}

void PreviewQueue::FlushQueue() {
  std::deque<Entry> dropped;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    closed_ = true;
    dropped.swap(items_);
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
