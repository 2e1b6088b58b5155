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

// Whether the block's memory is there already: a block a pipe never wrote
// into is faulted in and cleared by its next writer, as a fresh one is.
bool Resident(std::uint8_t* block) {
  unsigned char page = 0;
  return mincore(block, 1, &page) == 0 && (page & 1) != 0;
}

// The library's shelf of freed blocks, bounded by kKeptPipeBlocks. Blocks
// that were written into are handed out first and kept in preference to
// ones never written into: a job's pipes take more blocks than they fill.
class KeptBlocks {
 public:
  ~KeptBlocks() { Release(); }

  std::uint8_t* Take() {
    std::lock_guard lock(mutex_);
    for (std::vector<std::uint8_t*>* shelf : {&warm_, &cold_}) {
      if (shelf->empty()) continue;
      std::uint8_t* block = shelf->back();
      shelf->pop_back();
      return block;
    }
    return nullptr;
  }
  // False when the shelf is full: the caller unmaps the block.
  bool Keep(std::uint8_t* block, bool warm) {
    std::uint8_t* dropped = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (warm_.capacity() < kKeptPipeBlocks) warm_.reserve(kKeptPipeBlocks);
      if (cold_.capacity() < kKeptPipeBlocks) cold_.reserve(kKeptPipeBlocks);
      if (warm_.size() + cold_.size() >= kKeptPipeBlocks) {
        if (!warm || cold_.empty()) return false;
        dropped = cold_.back();
        cold_.pop_back();
      }
      (warm ? warm_ : cold_).push_back(block);
    }
    if (dropped != nullptr) munmap(dropped, kPipeBlockBytes);
    return true;
  }
  std::size_t Release() {
    std::vector<std::uint8_t*> blocks;
    {
      std::lock_guard lock(mutex_);
      blocks.swap(warm_);
      blocks.insert(blocks.end(), cold_.begin(), cold_.end());
      cold_.clear();
    }
    for (std::uint8_t* block : blocks) munmap(block, kPipeBlockBytes);
    return blocks.size();
  }
  std::size_t Count() {
    std::lock_guard lock(mutex_);
    return warm_.size() + cold_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::uint8_t*> warm_;
  std::vector<std::uint8_t*> cold_;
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
    kept = Kept().Keep(block, Resident(block));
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
