// The preview queue: order, its byte bound with back-pressure, closing and
// flushing.
#include "modules/progress_view/preview_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/memmgr/memmgr_objects.h"

namespace progress_view {
namespace {

// Checks a bounded queue of block copies, partly on one thread and partly with a producer thread
// against the consuming test thread. Items are built with a chosen data length, which is read back
// after dequeuing to tell which item came out. Reference counts show whether the queue has let go
// of an item.
BlockCopy Item(std::uint64_t length) {
  QueuedItem item = memmgr::make_pipeline_data_object();
  item->Allocate(length);
  item->SetDataLength(length);
  return {item, length, length};
}

std::uint64_t LengthOf(const BlockCopy& copy) {
  std::uint64_t length = 0;
  copy.item->GetDataLength(&length);
  return length;
}

TEST(PreviewQueue, FirstInFirstOutAndClosedQueueStillDrains) {
  PreviewQueue queue(1 << 20);
  for (std::uint64_t n = 1; n <= 5; ++n) ASSERT_TRUE(queue.EnqueueItem(Item(n)));
  queue.Close();
  EXPECT_FALSE(queue.EnqueueItem(Item(9)));
  for (std::uint64_t n = 1; n <= 5; ++n) {
    std::optional<BlockCopy> item = queue.DequeueItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(LengthOf(*item), n);
  }
  EXPECT_FALSE(queue.DequeueItem());
}

TEST(PreviewQueue, AnOversizedItemIsAdmittedAlone) {
  PreviewQueue queue(10);
  // 100 bytes exceed the bound of 10, so a queue that insisted on a fit would block here forever.
  ASSERT_TRUE(queue.EnqueueItem(Item(100)));
  EXPECT_EQ(queue.Size(), 1u);
  ASSERT_TRUE(queue.DequeueItem());
}

TEST(PreviewQueue, FlushReleasesEveryItemOnceAndWakesAWaitingProducer) {
  PreviewQueue queue(8);
  BlockCopy kept = Item(8);
  ASSERT_TRUE(queue.EnqueueItem(kept));
  // A producer blocked on the full queue is let go by the flush, its item refused.
  std::atomic<bool> accepted{true};
  std::thread producer([&] { accepted = queue.EnqueueItem(Item(8)); });
  // The producer may reach the queue before or after this flush; the item must be refused either
  // way.
  queue.FlushQueue();
  producer.join();
  EXPECT_FALSE(accepted);
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_FALSE(queue.DequeueItem());
  // Only our own reference is left on the flushed item.
  kept.item->AddRef();
  // Release returns the count left, so 1 means only kept holds the item.
  EXPECT_EQ(kept.item->Release(), 1u);
}

TEST(PreviewQueue, AProducerWaitsForRoomAndNothingIsLost) {
  constexpr int kItems = 200;
  PreviewQueue queue(3 * 16);
  std::thread producer([&] {
    // Each copy counts as 16 bytes, so three fill the bound of 48; the real lengths run 17, 18, 16
    // and reveal the order.
    for (int n = 1; n <= kItems; ++n) ASSERT_TRUE(queue.EnqueueItem({Item(16 + n % 3).item, 16, 16}));
    queue.Close();
  });
  int seen = 0;
  std::size_t most = 0;
  while (std::optional<BlockCopy> item = queue.DequeueItem()) {
    EXPECT_EQ(LengthOf(*item), 16u + (seen + 1) % 3);
    most = std::max(most, queue.Size());
    ++seen;
  }
  producer.join();
  EXPECT_EQ(seen, kItems);
  EXPECT_LE(most, 3u);
}

TEST(PreviewQueue, SparesAreHandedOutOnlyWhenTheyFitAndKeptWithinTheBound) {
  PreviewQueue queue(120);
  ASSERT_TRUE(queue.EnqueueItem(Item(20)));
  // 20 queued plus 10, 40, 20 and 30 is exactly 120, so 50 is turned away.
  for (std::uint64_t capacity : {10, 40, 20, 30, 50}) queue.ReturnSpare(Item(capacity));
  EXPECT_EQ(queue.TakeSpare(35).capacity, 40u);
  EXPECT_EQ(queue.TakeSpare(35).item, nullptr) << "the fifth was past the bound with the queued copy";
  EXPECT_EQ(queue.TakeSpare(5).capacity, 30u) << "the last one given back that fits comes first";
  // Taken spares make room for others again.
  queue.ReturnSpare(Item(50));
  // With 40 and 30 taken, 20 queued and 30 spare leave room for 50.
  EXPECT_EQ(queue.TakeSpare(45).capacity, 50u);
  // A closed queue keeps none: they go with it.
  BlockCopy spare = Item(8);
  queue.Close();
  queue.ReturnSpare(spare);
  EXPECT_EQ(queue.TakeSpare(1).item, nullptr);
  spare.item->AddRef();
  EXPECT_EQ(spare.item->Release(), 1u);
}

}  // namespace
}  // namespace progress_view
