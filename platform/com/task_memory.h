// The COM task allocator (CoTaskMemAlloc, CoTaskMemFree): memory one module
// hands out and another frees, from the one allocator of the process.
#pragma once

#include <cstddef>

namespace platform {

// Null when memory runs out; a size of 0 still gives a block.
void* CoTaskMemAlloc(std::size_t bytes) noexcept;
// Null is fine.
void CoTaskMemFree(void* block) noexcept;

}  // namespace platform
