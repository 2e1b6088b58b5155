// One block of a memory pipe, 2 MiB aligned at 2 MiB, so that the system
// may back it by a single large page: a pipe's blocks are first written
// while a page streams through them, and faulting a fresh block in 4 KiB
// page by page costs far more than the copy into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace oem {

struct PipeBlockRelease {
  void operator()(std::uint8_t* block) const;
};
using PipeBlock = std::unique_ptr<std::uint8_t, PipeBlockRelease>;

inline constexpr std::size_t kPipeBlockBytes = 0x200000;

// A block of kPipeBlockBytes; throws std::bad_alloc when memory runs out.
PipeBlock AllocatePipeBlock();

}  // namespace oem
