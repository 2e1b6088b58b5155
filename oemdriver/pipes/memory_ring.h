// The memory storage of a pipe: 2 MiB blocks queued in data order. The
// writer appends at the back, the reader recycles blocks it has emptied, so
// a new block never lands between unread bytes however the pipe grows. The
// room a pipe starts with is taken block by block as the writer first
// reaches it: a pipe is sized for the largest page and most of it lies
// unused, and blocks taken up front would crowd the blocks a job writes
// out of the library's kept ones, to be faulted in afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "oemdriver/pipes/pipe_block.h"

namespace oem {

// One contiguous part of a transfer.
struct PipePiece {
  std::uint8_t* data;
  std::size_t length;
};

// Every method runs under the pipe's lock; the pieces a plan returns are
// copied without it (the writer's lie in free space, the reader's in unread
// data, so the two never touch the same bytes).
class MemoryRing {
 public:
  static constexpr std::size_t kBlockSize = kPipeBlockBytes;

  // One block, taken now; the pipe counts the room it may take. Throws
  // std::bad_alloc.
  MemoryRing();

  // One more spare block, taken now; false when memory runs out.
  bool AddBlock();

  // Where the next `count` bytes go; takes spare blocks, and new ones where
  // none is spare (also one past the pipe's room when the reader still
  // holds the head of a block). Throws std::bad_alloc.
  void PlanWrite(std::size_t count, std::vector<PipePiece>& pieces);
  // Where the next `count` unread bytes are; CommitRead frees what they held.
  void PlanRead(std::size_t count, std::vector<PipePiece>& pieces);
  void CommitRead();

  std::size_t AllocatedBlocks() const { return blocks_.size(); }

 private:
  std::uint8_t* TakeSpare();

  std::vector<PipeBlock> blocks_;  // owner of every block
  std::deque<std::uint8_t*> queue_;                      // blocks holding data, in order
  std::vector<std::uint8_t*> spare_;
  std::size_t read_offset_ = 0;   // in queue_.front()
  std::size_t write_offset_ = 0;  // in queue_.back()
  // The plan the reader is copying: blocks it empties, offset it ends at.
  std::size_t planned_blocks_done_ = 0;
  std::size_t planned_read_offset_ = 0;
};

}  // namespace oem
