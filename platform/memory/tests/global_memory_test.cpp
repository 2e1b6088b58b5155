// Movable global memory: sizes, locks, foreign and stale handles, and blocks
// passed between threads.
#include "platform/memory/global_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Runs the handle table through its public calls and the two owners, GlobalBlock and GlobalLock:
// contents and sizes, lock counts, refusal of handles that name no live block, the limits on size,
// and handles passed from one set of threads to another. The tests share the process's one table,
// so none relies on a particular handle value being issued.
TEST(GlobalMemory, BlockIsZeroedKnowsItsSizeAndFitsIn32Bits) {
  for (std::size_t size : {std::size_t{1}, std::size_t{22}, std::size_t{4096}}) {
    GlobalBlock block = GlobalBlock::allocate(size);
    ASSERT_TRUE(block);
    EXPECT_EQ(global_size(block.get()), size);
    EXPECT_EQ(global_handle_from_value(global_handle_value(block.get())), block.get());
    GlobalLock lock(block.get());
    ASSERT_TRUE(lock.locked());
    ASSERT_EQ(lock.bytes().size(), size);
    for (std::byte b : lock.bytes()) EXPECT_EQ(b, std::byte{0});
  }
}

TEST(GlobalMemory, LockCountsAsWindowsDoes) {
  GlobalHandle handle = global_alloc(kGmemMoveable | kGmemZeroInit, 8);
  void* first = global_lock(handle);
  void* second = global_lock(handle);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  // The count goes 2 to 1 here and 1 to 0 on the next call, which answers false although it
  // succeeded.
  EXPECT_TRUE(global_unlock(handle));   // still locked once
  EXPECT_FALSE(global_unlock(handle));  // last lock gone
  EXPECT_EQ(global_free(handle), nullptr);
}

TEST(GlobalMemory, HandlesThatNameNoBlockAreRefused) {
  GlobalHandle freed = global_alloc(kGmemMoveable, 16);
  ASSERT_EQ(global_free(freed), nullptr);
  int local = 0;
  // The value 4 is the tag with id 0, which is never issued because ids start at 1. On a 64-bit
  // system the all-ones pointer exceeds 32 bits, so its value becomes 0, which no block has.
  std::vector<GlobalHandle> foreign = {nullptr, freed, &local, global_handle_from_value(4),
                                       reinterpret_cast<GlobalHandle>(~std::uintptr_t{0})};
  for (GlobalHandle handle : foreign) {
    EXPECT_EQ(global_lock(handle), nullptr);
    EXPECT_EQ(global_size(handle), 0u);
    EXPECT_FALSE(global_unlock(handle));
    EXPECT_EQ(global_free(handle), handle);
    EXPECT_FALSE(GlobalLock(handle).locked());
  }
}

TEST(GlobalMemory, EmptyAndHugeRequests) {
  GlobalBlock empty = GlobalBlock::allocate(0);
  ASSERT_TRUE(empty);
  // This null is the empty block's normal answer; no lock is counted, so none has to be dropped.
  EXPECT_EQ(global_lock(empty.get()), nullptr);
  EXPECT_EQ(global_size(empty.get()), 0u);
  EXPECT_EQ(global_alloc(kGmemMoveable, kMaxGlobalBlock + 1), nullptr);
  EXPECT_EQ(global_alloc(kGmemMoveable, ~std::size_t{0}), nullptr);
}

// One thread allocates and fills, another reads and frees, as a source and
// its caller do; many at once must never share a handle.
TEST(GlobalMemory, BlocksPassBetweenThreads) {
  constexpr int kThreads = 4;
  constexpr int kBlocks = 2000;
  // Sized before the threads start: each maker appends only to its own made[t], so the lists need
  // no mutex.
  std::vector<std::vector<GlobalHandle>> made(kThreads);
  std::vector<std::thread> makers;
  for (int t = 0; t < kThreads; ++t) {
    makers.emplace_back([&, t] {
      for (int i = 0; i < kBlocks; ++i) {
        GlobalBlock block = GlobalBlock::allocate(sizeof(int));
        GlobalLock lock(block.get());
        // Distinct for each block: thread 2 at i = 5 writes 4005. Two blocks sharing a handle
        // would show up as a wrong tag below.
        int tag = t * kBlocks + i;
        std::memcpy(lock.bytes().data(), &tag, sizeof tag);
        // After the release the block's destructor frees nothing; the lock keeps its own copy of
        // the handle and still unlocks the live block.
        made[t].push_back(block.release());
      }
    });
  }
  for (auto& maker : makers) maker.join();
  std::vector<std::thread> freers;
  for (int t = 0; t < kThreads; ++t) {
    freers.emplace_back([&, t] {
      for (int i = 0; i < kBlocks; ++i) {
        GlobalBlock block(made[t][i]);
        // Declared after the block, so it is destroyed first and unlocks before the block is
        // freed.
        GlobalLock lock(block.get());
        int tag = -1;
        std::memcpy(&tag, lock.bytes().data(), sizeof tag);
        EXPECT_EQ(tag, t * kBlocks + i);
      }
    });
  }
  for (auto& freer : freers) freer.join();
}

}  // namespace
}  // namespace platform
