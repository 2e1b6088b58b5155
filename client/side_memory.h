// Memory for page sides, kept from one side to the next: a side is tens of
// megabytes, and memory taken fresh for each one costs more in page faults
// than writing it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/memory/large_pages.h"

namespace mainjob {

// A side's bytes: a growable buffer whose room is not cleared, since a
// side's bytes are written over whole and clearing them first would cost
// as much as writing them. Grows by copying what it holds, once. Room of a
// side's size lies in huge pages where the system gives them: a side in
// small pages costs thousands of page faults the first time it is written,
// and a TLB miss every few kilobytes each time it is copied or encoded.
class SideBytes {
 public:
  SideBytes() = default;
  // `count` bytes of `value`.
  SideBytes(std::size_t count, std::uint8_t value);
  SideBytes(std::initializer_list<std::uint8_t> bytes);
  SideBytes(const SideBytes& other);
  SideBytes& operator=(const SideBytes& other);
  SideBytes(SideBytes&& other) noexcept;
  SideBytes& operator=(SideBytes&& other) noexcept;
  ~SideBytes() = default;

  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::uint8_t* begin() { return bytes_.get(); }
  std::uint8_t* end() { return bytes_.get() + size_; }
  const std::uint8_t* begin() const { return bytes_.get(); }
  const std::uint8_t* end() const { return bytes_.get() + size_; }
  std::uint8_t& operator[](std::size_t at) { return bytes_[at]; }
  std::uint8_t operator[](std::size_t at) const { return bytes_[at]; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }

  // Room for `count` bytes; throws std::bad_alloc.
  void reserve(std::size_t count);
  // Bytes past the old size are left as they are.
  void resize(std::size_t count);
  // Bytes past the old size are `value`.
  void resize(std::size_t count, std::uint8_t value);
  void append(const std::uint8_t* from, std::size_t count);
  // Faults the room's pages in at once, in one call: what a side's first
  // writing would otherwise do fault by fault on the scan's way.
  void MapIn();

  friend bool operator==(const SideBytes& a, const SideBytes& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  // Room for at least `count`, doubling as a vector does.
  void Grow(std::size_t count);

  platform::LargeBytes bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Side buffers kept for reuse; at most `kept` of them, the rest freed.
class SideMemory {
 public:
  explicit SideMemory(std::size_t kept) : kept_(kept) {}

  // An empty buffer, with the room of an earlier side when one is kept, and
  // room for at least `expected` bytes where that can be had.
  SideBytes Take(std::size_t expected = 0);
  void Give(SideBytes bytes);
  // Makes `count` buffers of room for `bytes` each, their pages in, and
  // keeps them for the sides to come (as many as it keeps): run while the
  // scan waits for its first sheet, the first sides land in memory ready.
  void Prepare(std::size_t count, std::size_t bytes);

 private:
  const std::size_t kept_;
  std::mutex mutex_;
  std::vector<SideBytes> buffers_;
};

}  // namespace mainjob
