// Memory for page sides, kept from one side to the next: a side is tens of
// megabytes, and memory taken fresh for each one costs more in page faults
// than writing it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace mainjob {

// Side buffers kept for reuse; at most `kept` of them, the rest freed.
class SideMemory {
 public:
  explicit SideMemory(std::size_t kept) : kept_(kept) {}

  // An empty buffer, with the room of an earlier side when one is kept, and
  // room for at least `expected` bytes where that can be had.
  std::vector<std::uint8_t> Take(std::size_t expected = 0);
  void Give(std::vector<std::uint8_t> bytes);

 private:
  const std::size_t kept_;
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> buffers_;
};

}  // namespace mainjob
