// Room in large pages (see large_pages.h).
#include "platform/memory/large_pages.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace platform {

// Both branches of allocate_large return memory that std::free accepts, so this one release serves
// small and large room alike.
void LargeBytesRelease::operator()(std::uint8_t* bytes) const { std::free(bytes); }

LargeBytes allocate_large(std::size_t count) {
  if (count < kLargePageBytes) {
    void* room = std::malloc(count == 0 ? 1 : count);
    if (room == nullptr) throw std::bad_alloc();
    return LargeBytes(static_cast<std::uint8_t*>(room));
  }
  if (count > SIZE_MAX - kLargePageBytes) throw std::bad_alloc();
  // Room of 2 MiB + 1 byte becomes 4 MiB, while exactly 2 MiB stays as it is; the alignment then
  // divides the size.
  const std::size_t rounded = (count + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
  void* room = std::aligned_alloc(kLargePageBytes, rounded);
  if (room == nullptr) throw std::bad_alloc();
  ::madvise(room, rounded, MADV_HUGEPAGE);
  return LargeBytes(static_cast<std::uint8_t*>(room));
}

}  // namespace platform
