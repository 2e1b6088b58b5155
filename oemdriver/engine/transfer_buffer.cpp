// The kept transfer buffer (see transfer_buffer.h).
#include "oemdriver/engine/transfer_buffer.h"

#include <mutex>

#include <utility>

#include "oemdriver/pipes/pipe_block.h"
#include "platform/memory/map_in.h"

namespace oem {

namespace {

struct KeptBuffer {
  std::mutex mutex;
  platform::LargeBytes bytes;
  std::size_t size = 0;
};

KeptBuffer& Kept() {
  static KeptBuffer kept;
  return kept;
}

}  // namespace

TransferBuffer::TransferBuffer(std::size_t size) {
  {
    KeptBuffer& kept = Kept();
    std::lock_guard lock(kept.mutex);
    if (kept.bytes && kept.size >= size) {
      bytes_ = std::move(kept.bytes);
      size_ = std::exchange(kept.size, 0);
      return;
    }
  }
  bytes_ = platform::allocate_large(size);
  size_ = size;
  // Every page is written as the job's first blocks arrive: mapped in one
  // call, not faulted in one at a time on the scan's way.
  platform::map_in(bytes_.get(), size_);
}

TransferBuffer::~TransferBuffer() {
  if (!bytes_) return;
  // Kept for the next sheet of a batch, not for an idle process.
  static const bool idle_release = (ReleaseWithIdlePipeBlocks(&ReleaseKeptTransferBuffer), true);
  (void)idle_release;
  platform::LargeBytes smaller;  // freed outside the lock
  KeptBuffer& kept = Kept();
  std::lock_guard lock(kept.mutex);
  if (kept.bytes && kept.size >= size_) {
    smaller = std::move(bytes_);
    return;
  }
  smaller = std::exchange(kept.bytes, std::move(bytes_));
  kept.size = size_;
}

std::size_t ReleaseKeptTransferBuffer() {
  platform::LargeBytes bytes;
  KeptBuffer& kept = Kept();
  std::lock_guard lock(kept.mutex);
  bytes = std::move(kept.bytes);
  return std::exchange(kept.size, 0);
}

std::size_t KeptTransferBufferSize() {
  KeptBuffer& kept = Kept();
  std::lock_guard lock(kept.mutex);
  return kept.bytes ? kept.size : 0;
}

}  // namespace oem
