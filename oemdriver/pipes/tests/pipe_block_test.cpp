// Pipe blocks: aligned for a large page, whole, writable to the last byte,
// and each its own.
#include "oemdriver/pipes/pipe_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

TEST(PipeBlock, BlocksAreAlignedWholeAndApart) {
  std::vector<oem::PipeBlock> blocks;
  for (int i = 0; i < 6; ++i) {
    blocks.push_back(oem::AllocatePipeBlock());
    ASSERT_NE(blocks.back(), nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks.back().get()) % oem::kPipeBlockBytes, 0u);
    std::memset(blocks.back().get(), i + 1, oem::kPipeBlockBytes);
  }
  for (int i = 0; i < 6; ++i) {
    const std::uint8_t* block = blocks[i].get();
    EXPECT_EQ(block[0], i + 1);
    EXPECT_EQ(block[oem::kPipeBlockBytes - 1], i + 1);
  }
  blocks.erase(blocks.begin() + 2);  // a block in the middle goes alone
  EXPECT_EQ(blocks[2].get()[0], 4);
}

// A freed block is taken again by the next allocation, up to the shelf's
// bound; past it blocks are unmapped, and the library's end unmaps the rest.
TEST(PipeBlock, FreedBlocksAreTakenAgainUpToTheBound) {
  oem::ReleaseKeptPipeBlocks();
  std::uint8_t* first = nullptr;
  {
    oem::PipeBlock block = oem::AllocatePipeBlock();
    first = block.get();
    std::memset(first, 0x5A, oem::kPipeBlockBytes);
  }
  EXPECT_EQ(oem::KeptPipeBlocks(), 1u);
  oem::PipeBlock again = oem::AllocatePipeBlock();
  EXPECT_EQ(again.get(), first);
  EXPECT_EQ(oem::KeptPipeBlocks(), 0u);
  again.reset();

  {
    std::vector<oem::PipeBlock> many;
    for (std::size_t i = 0; i < oem::kKeptPipeBlocks + 3; ++i) many.push_back(oem::AllocatePipeBlock());
  }
  EXPECT_EQ(oem::KeptPipeBlocks(), oem::kKeptPipeBlocks);
  EXPECT_EQ(oem::ReleaseKeptPipeBlocks(), oem::kKeptPipeBlocks);
  EXPECT_EQ(oem::KeptPipeBlocks(), 0u);
}

// A block written into is handed out before one never written into, and on
// a full shelf it takes the place of such a block: the next job's pipes get
// memory that is there already.
TEST(PipeBlock, WrittenBlocksAreTakenFirstAndKeptBeforeUnwrittenOnes) {
  oem::ReleaseKeptPipeBlocks();
  std::vector<std::uint8_t*> unwritten;
  std::uint8_t* written = nullptr;
  {
    std::vector<oem::PipeBlock> blocks;
    for (std::size_t i = 0; i < oem::kKeptPipeBlocks; ++i) {
      blocks.push_back(oem::AllocatePipeBlock());
      unwritten.push_back(blocks.back().get());
    }
    oem::PipeBlock extra = oem::AllocatePipeBlock();
    written = extra.get();
    std::memset(written, 0x3C, oem::kPipeBlockBytes);
    blocks.clear();  // fills the shelf with blocks never written into
    EXPECT_EQ(oem::KeptPipeBlocks(), oem::kKeptPipeBlocks);
  }
  EXPECT_EQ(oem::KeptPipeBlocks(), oem::kKeptPipeBlocks);
  oem::PipeBlock first = oem::AllocatePipeBlock();
  EXPECT_EQ(first.get(), written);
  EXPECT_EQ(first.get()[oem::kPipeBlockBytes - 1], 0x3C);
  oem::PipeBlock second = oem::AllocatePipeBlock();
  EXPECT_NE(std::find(unwritten.begin(), unwritten.end(), second.get()), unwritten.end());
  first.reset();
  second.reset();
  EXPECT_EQ(oem::ReleaseKeptPipeBlocks(), oem::kKeptPipeBlocks);
}

}  // namespace
