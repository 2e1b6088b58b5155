// Pipe blocks (see pipe_block.h): mapped twice their size and trimmed to the
// aligned middle, then offered for a large page (where the system has none
// to give, the block is an ordinary one).
#include "oemdriver/pipes/pipe_block.h"

#include <sys/mman.h>

#include <mutex>
#include <new>
#include <vector>

namespace oem {

namespace {

// The library's shelf of freed blocks, bounded by kKeptPipeBlocks.
class KeptBlocks {
 public:
  ~KeptBlocks() { Release(); }

  std::uint8_t* Take() {
    std::lock_guard lock(mutex_);
    if (blocks_.empty()) return nullptr;
    std::uint8_t* block = blocks_.back();
    blocks_.pop_back();
    return block;
  }
  // False when the shelf is full: the caller unmaps the block.
  bool Keep(std::uint8_t* block) {
    std::lock_guard lock(mutex_);
    if (blocks_.size() >= kKeptPipeBlocks) return false;
    if (blocks_.capacity() < kKeptPipeBlocks) blocks_.reserve(kKeptPipeBlocks);
    blocks_.push_back(block);
    return true;
  }
  std::size_t Release() {
    std::vector<std::uint8_t*> blocks;
    {
      std::lock_guard lock(mutex_);
      blocks.swap(blocks_);
    }
    for (std::uint8_t* block : blocks) munmap(block, kPipeBlockBytes);
    return blocks.size();
  }
  std::size_t Count() {
    std::lock_guard lock(mutex_);
    return blocks_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::uint8_t*> blocks_;
};

KeptBlocks& Kept() {
  static KeptBlocks kept;
  return kept;
}

}  // namespace

void PipeBlockRelease::operator()(std::uint8_t* block) const {
  if (block == nullptr) return;
  bool kept = false;
  try {
    kept = Kept().Keep(block);
  } catch (...) {
    kept = false;  // no room to note it: it goes
  }
  if (!kept) munmap(block, kPipeBlockBytes);
}

std::size_t ReleaseKeptPipeBlocks() { return Kept().Release(); }
std::size_t KeptPipeBlocks() { return Kept().Count(); }

PipeBlock AllocatePipeBlock() {
  if (std::uint8_t* kept = Kept().Take()) return PipeBlock(kept);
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
