// The task allocator over the C heap, which every module of the process shares.
#include "platform/com/task_memory.h"

#include <cstdlib>

namespace platform {

void* CoTaskMemAlloc(std::size_t bytes) noexcept { return std::malloc(bytes == 0 ? 1 : bytes); }

void CoTaskMemFree(void* block) noexcept { std::free(block); }

}  // namespace platform
