// The queue between the pipeline's thread and the preview worker: first in,
// first out, bounded by the bytes it holds so a slow client slows the
// producer down instead of growing memory by whole pages.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "framework/memmgr/memmgr_interfaces.h"
#include "platform/com/com_ptr.h"

namespace progress_view {

using QueuedItem = platform::ComPtr<memmgr::IPipelineDataObject>;

// A copy of a block: the pipeline data object and what its buffer holds.
struct BlockCopy {
  QueuedItem item;
  // Bytes of data, counted against the queue's bound.
  std::uint64_t bytes = 0;
  // Bytes its buffer can hold (a written copy is used again for a later block).
  std::uint64_t capacity = 0;
};

class PreviewQueue {
 public:
  // One item is always admitted, whatever its size.
  explicit PreviewQueue(std::uint64_t byteLimit) : byteLimit_(byteLimit) {}

  // Waits while the queue is full. False when the queue was closed first
  // (the item is not queued).
  bool EnqueueItem(BlockCopy copy);
  // Waits for the next item; nullopt once the queue is closed and empty,
  // or dropped.
  std::optional<BlockCopy> DequeueItem();

  // A written copy kept for a later block, so copying a block costs no new
  // object and no fresh buffer. Spares are kept while they and the queued
  // copies together stay within the byte bound.
  void ReturnSpare(BlockCopy copy);
  // A kept copy whose buffer holds `bytes`, or an empty one.
  BlockCopy TakeSpare(std::uint64_t bytes);
  // No more items: the consumer still gets every queued one; spares go.
  void Close();
  // Releases every queued item and closes the queue.
  void FlushQueue();

  std::size_t Size() const;

 private:
  const std::uint64_t byteLimit_;
  mutable std::mutex mutex_;
  std::condition_variable dataEvent_;
  std::condition_variable spaceEvent_;
  std::deque<BlockCopy> items_;
  std::deque<BlockCopy> spares_;
  std::uint64_t bytes_ = 0;
  std::uint64_t spareBytes_ = 0;
  bool closed_ = false;
};

}  // namespace progress_view
