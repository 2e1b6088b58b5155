// Parameter updates from the IO thread while the image thread runs packets.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "oemdriver/imageproc/image_process_stage_list.h"
#include "oemdriver/imageproc/stage_table.h"
#include "oemdriver/imageproc/tests/stage_test_support.h"

namespace oemdriver::imageproc {
namespace {

// Every packet sees one whole gamma table, never a mix of an old and a new
// one: updates wait for the packet in progress.
TEST(StageListThreads, UpdatesNeverTearAPacket) {
  SoftwareGammaParams gamma{1, 256, {}};
  for (auto& t : gamma.Tables) t.fill(0);
  testing::Bytes block = testing::Block(gamma);
  const ImageProcessEntry entry{kStageSoftwareGamma, block.data()};
  ImageProcessStageList list;
  ASSERT_TRUE(list.Setup(1, &entry));
  ASSERT_TRUE(list.BeginPage());

  std::atomic<bool> done{false};
  std::thread updater([&] {
    testing::Bytes next(block.size());
    for (int round = 1; round < 400; ++round) {
      SoftwareGammaParams p{1, 256, {}};
      for (auto& t : p.Tables) t.fill(static_cast<std::uint8_t>(round));
      p.Write(next.data());
      const ImageProcessEntry update{kStageSoftwareGamma, next.data()};
      EXPECT_TRUE(list.UpdateParameters(1, &update));
    }
    done = true;
  });
  const testing::Bytes packet = testing::TestImage(256, 64);
  int packets = 0;
  while (!done || packets < 10) {
    const std::uint8_t* out = nullptr;
    std::uint32_t size = 0;
    ASSERT_TRUE(list.Process(packet.data(), static_cast<std::uint32_t>(packet.size()), &out, &size));
    ASSERT_EQ(size, packet.size());
    for (std::uint32_t i = 1; i < size; ++i) ASSERT_EQ(out[i], out[0]);
    ++packets;
  }
  updater.join();
}

}  // namespace
}  // namespace oemdriver::imageproc
