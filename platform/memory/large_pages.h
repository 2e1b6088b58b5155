// Room for large buffers written whole (a side, a transfer buffer). From one
// large page up it lies in large pages where the system gives them: taken
// fresh, such room is faulted in a large page at a time, where 4 KiB pages
// cost a fault each, and a fault here costs far more than writing its page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

inline constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;

struct LargeBytesRelease {
  void operator()(std::uint8_t* bytes) const;
};
using LargeBytes = std::unique_ptr<std::uint8_t[], LargeBytesRelease>;

// `count` bytes, not cleared: below a large page from the heap, from one up
// rounded up to whole large pages, aligned to them and asked for in large
// pages (only a hint). Throws std::bad_alloc.
LargeBytes allocate_large(std::size_t count);

}  // namespace platform
