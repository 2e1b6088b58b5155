// Freed memory kept for reuse (see freed_memory.h), through glibc's own
// allocator settings.
#include "platform/memory/freed_memory.h"

#include <malloc.h>

namespace platform {

namespace {

// glibc's largest mmap threshold on 64-bit systems: blocks up to it (a side
// of a letter page in colour at 300 dpi and more) come from the heap.
constexpr int kHeapBlockLimit = 32 * 1024 * 1024;
// Free space at the heap's top kept before any is given back.
constexpr int kKeptTop = 1024 * 1024 * 1024;

}  // namespace

void KeepFreedMemoryForReuse() {
  mallopt(M_MMAP_THRESHOLD, kHeapBlockLimit);
  mallopt(M_TRIM_THRESHOLD, kKeptTop);
  // One arena for all threads: malloc_trim gives back only the main arena's
  // free top, and a thread arena's top shrinks only past the threshold, so
  // the buffers of a job's threads would stay resident for good in theirs.
  mallopt(M_ARENA_MAX, 1);
}

}  // namespace platform
