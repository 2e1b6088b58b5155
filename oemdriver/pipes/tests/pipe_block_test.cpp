// Pipe blocks: aligned for a large page, whole, writable to the last byte,
// and each its own.
#include "oemdriver/pipes/pipe_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "oemdriver/pipes/memory_ring.h"
#include "platform/memory/freed_memory.h"

namespace {

// The shelf's idle release stays out of the way of the tests that count
// kept blocks, however slow the machine.
class KeptShelf : public ::testing::Test {
 protected:
  void SetUp() override { oem::SetKeptPipeBlocksIdle(std::chrono::hours(1)); }
  void TearDown() override { oem::SetKeptPipeBlocksIdle(oem::kKeptPipeBlocksIdle); }
};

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
TEST_F(KeptShelf, FreedBlocksAreTakenAgainUpToTheBound) {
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
TEST_F(KeptShelf, WrittenBlocksAreTakenFirstAndKeptBeforeUnwrittenOnes) {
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

std::atomic<int> g_other_shelf_releases{0};
std::size_t ReleaseOtherShelf() {
  ++g_other_shelf_releases;
  return 0;
}

// Left alone for the idle time, the shelf is given back, and the other
// shelves registered with it: a resident process idles small between
// batches; blocks freed later are kept again.
TEST_F(KeptShelf, AShelfLeftAloneIsGivenBack) {
  oem::ReleaseKeptPipeBlocks();
  oem::ReleaseWithIdlePipeBlocks(&ReleaseOtherShelf);
  int releases = g_other_shelf_releases;
  const auto release_and_wait = [&releases] {
    {
      std::vector<oem::PipeBlock> blocks;
      for (int i = 0; i < 3; ++i) {
        blocks.push_back(oem::AllocatePipeBlock());
        std::memset(blocks.back().get(), i, oem::kPipeBlockBytes);
      }
    }
    EXPECT_EQ(oem::KeptPipeBlocks(), 3u);
    oem::SetKeptPipeBlocksIdle(std::chrono::milliseconds(50));
    // The reaper's own time: the condition, with a bound far past it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((oem::KeptPipeBlocks() != 0 || g_other_shelf_releases == releases) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    EXPECT_EQ(oem::KeptPipeBlocks(), 0u);
    EXPECT_EQ(g_other_shelf_releases, releases + 1);
    releases = g_other_shelf_releases;
    oem::SetKeptPipeBlocksIdle(std::chrono::hours(1));
  };
  release_and_wait();
  release_and_wait();
}

// A pipe holds more blocks than its writer fills: it takes blocks never
// written into for its room, and the blocks kept with their memory in go
// to the blocks its writer reaches, in place of those; the exchanged ones
// wait on the shelf.
TEST_F(KeptShelf, APipesWriterTakesTheKeptWrittenBlocks) {
  oem::ReleaseKeptPipeBlocks();
  std::vector<std::uint8_t*> written;
  {
    std::vector<oem::PipeBlock> blocks;
    for (int i = 0; i < 2; ++i) {
      blocks.push_back(oem::AllocatePipeBlock());
      std::memset(blocks.back().get(), i + 1, oem::kPipeBlockBytes);
      written.push_back(blocks.back().get());
    }
  }
  ASSERT_EQ(oem::KeptPipeBlocks(), 2u);
  {
    oem::MemoryRing ring(6);
    EXPECT_EQ(ring.AllocatedBlocks(), 6u);
    std::vector<oem::PipePiece> pieces;
    ring.PlanWrite(3 * oem::kPipeBlockBytes, pieces);
    ASSERT_EQ(pieces.size(), 3u);
    std::vector<std::uint8_t*> reached;
    for (const oem::PipePiece& piece : pieces) reached.push_back(piece.data);
    for (std::uint8_t* block : written) {
      EXPECT_NE(std::find(reached.begin(), reached.end(), block), reached.end());
    }
    // The two exchanged for them, never written into.
    EXPECT_EQ(oem::KeptPipeBlocks(), 2u);
    EXPECT_EQ(ring.AllocatedBlocks(), 6u);
  }
  EXPECT_EQ(oem::ReleaseKeptPipeBlocks(), 8u);
}

long ResidentKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The reaper's own time: its next trim, with a bound far past it.
bool NextIdleTrim(std::size_t trims) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (oem::IdleHeapTrims() == trims && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  return oem::IdleHeapTrims() != trims;
}

// Heap a job frees after the shelf was given back (a loaded machine ends
// the job late) goes back too, once the job's end armed the next trim: the
// process sets the allocator to keep its freed heap.
TEST_F(KeptShelf, HeapFreedAfterTheShelfWasGivenBackGoesBackOnceIdle) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers bring an allocator of their own";
#endif
  if (sizeof(void*) == 4) {
    // The x86 build runs under a user-mode emulator, which does not hand the
    // pages a trim lets go of back to the system.
    GTEST_SKIP() << "resident size is the emulator's";
  }
  platform::KeepFreedMemoryForReuse();
  const std::size_t trims = oem::IdleHeapTrims();
  { std::memset(oem::AllocatePipeBlock().get(), 1, oem::kPipeBlockBytes); }
  oem::SetKeptPipeBlocksIdle(std::chrono::milliseconds(50));
  ASSERT_TRUE(NextIdleTrim(trims));
  ASSERT_EQ(oem::KeptPipeBlocks(), 0u);

  // The job's buffers, freed only now.
  constexpr std::size_t kBuffer = 1024 * 1024;
  constexpr long kBuffersKib = 48 * 1024;
  const long before = ResidentKib();
  {
    std::vector<std::unique_ptr<std::uint8_t[]>> buffers;
    for (long i = 0; i < kBuffersKib / 1024; ++i) {
      buffers.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kBuffer));
      std::memset(buffers.back().get(), static_cast<int>(i), kBuffer);
    }
  }
  const long freed = ResidentKib();
  ASSERT_GT(freed, before + kBuffersKib / 2) << "the process keeps its freed heap";
  const std::size_t shelf_trims = oem::IdleHeapTrims();
  oem::GiveBackHeapWhenIdle();
  ASSERT_TRUE(NextIdleTrim(shelf_trims));
  const long after = ResidentKib();
  EXPECT_LE(after, before + kBuffersKib / 4) << "before " << before << " KiB, freed " << freed << " KiB";
  oem::SetKeptPipeBlocksIdle(std::chrono::hours(1));
}

}  // namespace
