// Block buffers: every buffer its own bytes, whatever its size, and
// block-sized ones packed into huge pages.
#include "framework/memmgr/block_buffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace memmgr {
namespace {

constexpr std::size_t kKiB = 1024;

TEST(BlockBuffers, EveryBufferHoldsItsOwnBytesWhileOthersAreWritten) {
  // Below the shared sizes, a raster block's, a short last block's, the
  // largest shared and one past it; several of each at once, and some given
  // back and taken again between.
  const std::vector<std::size_t> sizes = {100, 4 * kKiB, 264 * kKiB, 504 * kKiB, 512 * kKiB,
                                          1024 * kKiB, 1024 * kKiB + 1, 3 * 1024 * kKiB};
  std::vector<BlockBuffer> buffers;
  std::vector<std::size_t> lengths;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t size : sizes) {
      for (int copy = 0; copy < 5; ++copy) {
        buffers.push_back(TakeBlockBuffer(size));
        lengths.push_back(size);
        std::memset(buffers.back().get(), static_cast<int>(buffers.size() & 0xFF), size);
      }
    }
    // Every other one back: its slot is taken again by the next round.
    for (std::size_t i = 0; i < buffers.size(); i += 2) buffers[i].reset();
  }
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    if (!buffers[i]) continue;
    const auto expected = static_cast<std::uint8_t>((i + 1) & 0xFF);
    const std::uint8_t* bytes = buffers[i].get();
    EXPECT_EQ(bytes[0], expected) << "buffer " << i << " of " << lengths[i] << " bytes";
    EXPECT_EQ(bytes[lengths[i] - 1], expected) << "buffer " << i << " of " << lengths[i] << " bytes";
  }
}

TEST(BlockBuffers, BlockSizedBuffersShareHugePages) {
  constexpr std::uintptr_t kHugePage = 2 * 1024 * kKiB;
  std::vector<BlockBuffer> blocks;
  std::set<std::uintptr_t> pages;
  for (int i = 0; i < 8; ++i) {
    blocks.push_back(TakeBlockBuffer(504 * kKiB));
    pages.insert(reinterpret_cast<std::uintptr_t>(blocks.back().get()) & ~(kHugePage - 1));
  }
  EXPECT_EQ(pages.size(), 2u) << "four block copies a huge page";
  // A slot given back is handed out again before a new page is made.
  std::uint8_t* freed = blocks[5].get();
  blocks[5].reset();
  EXPECT_EQ(TakeBlockBuffer(500 * kKiB).get(), freed);
}

}  // namespace
}  // namespace memmgr
