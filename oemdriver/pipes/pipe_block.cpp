// Pipe blocks (see pipe_block.h): mapped twice their size and trimmed to the
// aligned middle, then offered for a large page (where the system has none
// to give, the block is an ordinary one).
#include "oemdriver/pipes/pipe_block.h"

#include <sys/mman.h>

#include <new>

namespace oem {

void PipeBlockRelease::operator()(std::uint8_t* block) const {
  if (block != nullptr) munmap(block, kPipeBlockBytes);
}

PipeBlock AllocatePipeBlock() {
  const std::size_t span = 2 * kPipeBlockBytes;
  void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  auto* start = static_cast<std::uint8_t*>(mapped);
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(start);
  const std::size_t head = (kPipeBlockBytes - address % kPipeBlockBytes) % kPipeBlockBytes;
  if (head != 0) munmap(start, head);
  if (const std::size_t tail = kPipeBlockBytes - head; tail != 0) munmap(start + head + kPipeBlockBytes, tail);
  std::uint8_t* block = start + head;
#ifdef MADV_HUGEPAGE
  madvise(block, kPipeBlockBytes, MADV_HUGEPAGE);
#endif
  return PipeBlock(block);
}

}  // namespace oem
