// Mapping a buffer's pages in at once: a page faulted in by its first write
// costs far more than the write, and a buffer of tens of megabytes written
// fresh takes thousands of such faults on the scan's way.
#pragma once

#include <cstddef>

namespace platform {

// The whole pages inside [address, address + length) mapped in, writable,
// in one call. Only a hint: pages it leaves are faulted in as they are
// written.
void MapPagesIn(void* address, std::size_t length);

}  // namespace platform
