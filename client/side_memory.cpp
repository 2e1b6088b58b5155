// Side memory kept for reuse.
#include "client/side_memory.h"

#include <algorithm>
#include <exception>

namespace mainjob {

namespace {
// A hint never reserves more than a large page side takes.
constexpr std::size_t kMostReserved = std::size_t{256} << 20;
}  // namespace

std::vector<std::uint8_t> SideMemory::Take(std::size_t expected) {
  std::vector<std::uint8_t> bytes;
  {
    std::lock_guard lock(mutex_);
    if (!buffers_.empty()) {
      bytes = std::move(buffers_.back());
      buffers_.pop_back();
    }
  }
  // Room made at once, not by doubling and copying as the side grows.
  try {
    bytes.reserve(std::min<std::size_t>(expected, kMostReserved));
  } catch (const std::exception&) {
  }
  return bytes;
}

void SideMemory::Give(std::vector<std::uint8_t> bytes) {
  bytes.clear();
  std::lock_guard lock(mutex_);
  if (bytes.capacity() != 0 && buffers_.size() < kept_) buffers_.push_back(std::move(bytes));
  // Otherwise freed on return, outside the lock.
}

}  // namespace mainjob
