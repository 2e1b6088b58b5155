// Side memory kept for reuse.
#include "client/side_memory.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "platform/memory/large_pages.h"
#include "platform/memory/map_in.h"

namespace mainjob {

namespace {
// A hint never reserves more than a large page side takes.
constexpr std::size_t kMostReserved = std::size_t{256} << 20;
}  // namespace

SideBytes::SideBytes(std::size_t count, std::uint8_t value) { resize(count, value); }

SideBytes::SideBytes(std::initializer_list<std::uint8_t> bytes) { append(bytes.begin(), bytes.size()); }

SideBytes::SideBytes(const SideBytes& other) { append(other.data(), other.size()); }

// Assigning a buffer to itself is skipped because clear() would set the size to 0 before append
// reads it, losing the bytes. Room already held is reused when it is large enough.
SideBytes& SideBytes::operator=(const SideBytes& other) {
  if (this != &other) {
    clear();
    append(other.data(), other.size());
  }
  return *this;
}

// The source's size and capacity drop to 0 with its memory gone, so its next growth allocates
// afresh.
SideBytes::SideBytes(SideBytes&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)), capacity_(std::exchange(other.capacity_, 0)) {}

SideBytes& SideBytes::operator=(SideBytes&& other) noexcept {
  bytes_ = std::move(other.bytes_);
  size_ = std::exchange(other.size_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  return *this;
}

void SideBytes::reserve(std::size_t count) {
  if (count <= capacity_) return;
  // Allocated before any member changes, so a throw leaves the buffer as it was.
  platform::LargeBytes room = platform::allocate_large(count);
  if (size_ != 0) std::memcpy(room.get(), bytes_.get(), size_);
  bytes_ = std::move(room);
  capacity_ = count;
}

void SideBytes::Grow(std::size_t count) {
  // With capacity 100, asking for 101 makes room for 200, while asking for 500 makes exactly 500.
  if (count > capacity_) reserve(std::max(count, capacity_ * 2));
}

void SideBytes::resize(std::size_t count) {
  Grow(count);
  size_ = count;
}

void SideBytes::resize(std::size_t count, std::uint8_t value) {
  Grow(count);
  if (count > size_) std::memset(bytes_.get() + size_, value, count - size_);
  size_ = count;
}

void SideBytes::append(const std::uint8_t* from, std::size_t count) {
  if (count == 0) return;
  // Growing may free the old room, so `from` must not point into this buffer.
  Grow(size_ + count);
  std::memcpy(bytes_.get() + size_, from, count);
  size_ += count;
}

void SideBytes::MapIn() {
  if (capacity_ < platform::kLargePageBytes) return;
  // Rounded up to whole large pages: room of two and a half pages maps three.
  const std::size_t rounded = (capacity_ + platform::kLargePageBytes - 1) / platform::kLargePageBytes * platform::kLargePageBytes;
  platform::map_in(bytes_.get(), rounded);
}

void SideMemory::Prepare(std::size_t count, std::size_t bytes) {
  for (std::size_t made = 0; made < count; ++made) {
    SideBytes prepared;
    try {
      prepared.reserve(std::min(bytes, kMostReserved));
    } catch (const std::exception&) {
      // Out of memory ends the preparation early; buffers already given stay kept.
      return;
    }
    prepared.MapIn();
    Give(std::move(prepared));
  }
}

SideBytes SideMemory::Take(std::size_t expected) {
  SideBytes bytes;
  {
    // The lock covers only the handover, so allocating below never holds up another thread's Take
    // or Give.
    std::lock_guard lock(mutex_);
    if (!buffers_.empty()) {
      bytes = std::move(buffers_.back());
      buffers_.pop_back();
    }
  }
  // Room made at once, not by doubling and copying as the side grows.
  try {
    // On failure the buffer goes out with the room it has and grows as it is written.
    bytes.reserve(std::min<std::size_t>(expected, kMostReserved));
  } catch (const std::exception&) {
  }
  return bytes;
}

void SideMemory::Give(SideBytes bytes) {
  bytes.clear();
  std::lock_guard lock(mutex_);
  // A buffer without room, such as one moved from, would only fill a slot.
  if (bytes.capacity() != 0 && buffers_.size() < kept_) buffers_.push_back(std::move(bytes));
  // Otherwise freed on return, outside the lock.
}

}  // namespace mainjob
