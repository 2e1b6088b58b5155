// Room for block copies, in huge pages where the system gives them: a
// copy's buffer in small pages costs a page fault, and on a virtual machine
// a miss of the host's page tables, every four kilobytes the first time it
// is written; a payload's worth of copies is thousands of them a sheet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace memmgr {

// Gives back a buffer taken with TakeBlockBuffer.
struct BlockBufferRelease {
  std::size_t bytes = 0;
  void operator()(std::uint8_t* buffer) const;
};
using BlockBuffer = std::unique_ptr<std::uint8_t[], BlockBufferRelease>;

// Room for `bytes`, not cleared. Buffers of a block's size share huge pages
// (a process-wide owner hands out their slots; a huge page goes back to the
// system when its last slot does); others come from the heap. Throws
// std::bad_alloc.
BlockBuffer TakeBlockBuffer(std::size_t bytes);

}  // namespace memmgr
