// Memory mapped in at once: a page's first touch is a fault of its own, and
// a fault costs far more than the page's copy, so memory about to be written
// whole (a side, a block copy, another process's shared buffer) has its pages
// mapped in one call instead.
#pragma once

#include <cstddef>

namespace platform {

// Maps in the whole pages of [address, address + length) for writing: pages
// not there yet are made, pages already there (another process's shared
// ones) are entered into this process's page table, and each is read once
// so that its first access costs nothing more. Only a hint: pages it leaves
// are faulted in as they are touched.
void map_in(void* address, std::size_t length);

}  // namespace platform
