// Memory storage of a pipe (see memory_ring.h).
#include "oemdriver/pipes/memory_ring.h"

#include <algorithm>

namespace oem {

MemoryRing::MemoryRing(std::size_t blocks) {
  blocks = std::max<std::size_t>(blocks, 1);
  for (std::size_t i = 0; i < blocks; ++i) {
    blocks_.push_back(AllocateSparePipeBlock());
    spare_.push_back(blocks_.back().get());
  }
  queue_.push_back(TakeSpare());
}

bool MemoryRing::AddBlock() {
  try {
    blocks_.push_back(AllocateSparePipeBlock());
  } catch (const std::bad_alloc&) {
    return false;
  }
  spare_.push_back(blocks_.back().get());
  return true;
}

std::uint8_t* MemoryRing::TakeSpare() {
  if (spare_.empty()) {
    blocks_.reserve(blocks_.size() + 1);
    blocks_.push_back(AllocatePipeBlock());
    return blocks_.back().get();
  }
  std::uint8_t* block = spare_.back();
  spare_.pop_back();
  // About to be written: one the pipe never wrote into takes memory that
  // is in already, where the shelf has some.
  for (PipeBlock& owned : blocks_) {
    if (owned.get() != block) continue;
    TakeWarmPipeBlock(owned);
    return owned.get();
  }
  return block;
}

void MemoryRing::PlanWrite(std::size_t count, std::vector<PipePiece>& pieces) {
  pieces.clear();
  while (count > 0) {
    if (write_offset_ == kBlockSize) {
      queue_.push_back(TakeSpare());
      write_offset_ = 0;
    }
    std::size_t take = std::min(count, kBlockSize - write_offset_);
    pieces.push_back({queue_.back() + write_offset_, take});
    write_offset_ += take;
    count -= take;
  }
}

void MemoryRing::PlanRead(std::size_t count, std::vector<PipePiece>& pieces) {
  pieces.clear();
  std::size_t index = 0;
  std::size_t offset = read_offset_;
  while (count > 0) {
    if (offset == kBlockSize) {
      ++index;
      offset = 0;
    }
    std::size_t take = std::min(count, kBlockSize - offset);
    pieces.push_back({queue_[index] + offset, take});
    offset += take;
    count -= take;
  }
  planned_blocks_done_ = index;
  planned_read_offset_ = offset;
}

void MemoryRing::CommitRead() {
  for (std::size_t i = 0; i < planned_blocks_done_; ++i) {
    spare_.push_back(queue_.front());
    queue_.pop_front();
  }
  read_offset_ = planned_read_offset_;
  planned_blocks_done_ = 0;
  // An emptied head goes back as soon as the writer has moved past it.
  while (read_offset_ == kBlockSize && queue_.size() > 1) {
    spare_.push_back(queue_.front());
    queue_.pop_front();
    read_offset_ = 0;
  }
}

}  // namespace oem
