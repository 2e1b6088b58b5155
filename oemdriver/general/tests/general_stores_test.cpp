// The JPEG tables and the skew queue on their own.
#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "oemdriver/general/general_stores.h"

namespace oem {
namespace {

// Checks the JPEG table store and the skew-angle queue directly, with no driver or device behind
// them. The default tables are checked by a few entries and by their counts, which must add up to
// the number of values they describe. In the store, the counts written first decide how many value
// bytes a later write keeps. The queue is tried empty, full and shared by two threads.
TEST(JpegTables, StartAsTheStandardsExamples) {
  const JpegTableSet& t = DefaultJpegTables();
  EXPECT_EQ(t.luminance_quantisation[0], 16);
  EXPECT_EQ(t.luminance_quantisation[63], 99);
  EXPECT_EQ(t.chrominance_quantisation[9], 21);
  EXPECT_EQ(std::accumulate(t.ac_luminance_counts.begin(), t.ac_luminance_counts.end(), 0), 162);
  EXPECT_EQ(std::accumulate(t.ac_chrominance_counts.begin(), t.ac_chrominance_counts.end(), 0), 162);
  EXPECT_EQ(std::accumulate(t.dc_luminance_counts.begin(), t.dc_luminance_counts.end(), 0), 12);
  EXPECT_EQ(std::accumulate(t.dc_chrominance_counts.begin(), t.dc_chrominance_counts.end(), 0), 12);
  EXPECT_EQ(t.ac_luminance_values[161], 0xFA);
  EXPECT_EQ(t.ac_chrominance_values[0], 0x00);
}

TEST(JpegTables, ValueTablesFollowTheirCountsButNeverPassTheirStorage) {
  JpegTables tables;
  // Counts that sum to 4080 do not let 300 bytes into a 162-byte table.
  const std::vector<std::uint8_t> counts(16, 255);
  ASSERT_EQ(tables.Store(jpeg_tag::kAcLuminanceCounts, counts), 16u);
  const std::vector<std::uint8_t> values(300, 7);
  EXPECT_EQ(tables.Store(jpeg_tag::kAcLuminanceValues, values), 162u);
  EXPECT_EQ(tables.Read(jpeg_tag::kAcLuminanceValues)->size(), 162u);
  // Counts that sum to 3 make a 3-byte table.
  std::vector<std::uint8_t> few(16, 0);
  few[0] = 3;
  // The counts must go in before the values, since their sum sets the length: 300 bytes offered, 3
  // kept.
  tables.Store(jpeg_tag::kDcChrominanceCounts, few);
  EXPECT_EQ(tables.Store(jpeg_tag::kDcChrominanceValues, values), 3u);
  EXPECT_EQ(*tables.Read(jpeg_tag::kDcChrominanceValues), (std::vector<std::uint8_t>{7, 7, 7}));
  EXPECT_EQ(tables.Store(jpeg_tag::kChrominanceQuantisation, std::vector<std::uint8_t>(80, 1)), 64u);
  // A tag that is no JPEG table gives no value at all, which differs from storing zero bytes.
  EXPECT_FALSE(tables.Store(0x400B, values).has_value());
}

TEST(SkewQueue, OldestFirstAndAFullQueueKeepsItsAngles) {
  SkewQueue queue;
  EXPECT_EQ(queue.TakeOldest(), SkewQueue::kEmpty);
  for (std::uint16_t i = 0; i < SkewQueue::kCapacity; ++i) ASSERT_TRUE(queue.Append(static_cast<std::uint16_t>(0xFF00 + i)));
  // A full queue refuses the new angle and does not drop the oldest.
  EXPECT_FALSE(queue.Append(1));
  // Angles whose first byte is 0xFF are angles like any other.
  for (std::uint16_t i = 0; i < SkewQueue::kCapacity; ++i) EXPECT_EQ(queue.TakeOldest(), 0xFF00 + i);
  EXPECT_EQ(queue.TakeOldest(), SkewQueue::kEmpty);
}

TEST(SkewQueue, AppendAndTakeFromTwoThreads) {
  SkewQueue queue;
  std::thread writer([&] {
    // 0 to 4999 stays clear of the empty marker, so no angle can be mistaken for it.
    for (std::uint16_t i = 0; i < 5000; ++i) {
      while (!queue.Append(i)) std::this_thread::yield();
    }
  });
  // The counter moves only when an angle arrives; an empty queue just means another try.
  for (std::uint16_t expected = 0; expected < 5000;) {
    const std::uint16_t angle = queue.TakeOldest();
    if (angle == SkewQueue::kEmpty) continue;
    ASSERT_EQ(angle, expected);
    ++expected;
  }
  // All 5000 angles have been taken by now, so the writer cannot be waiting for room.
  writer.join();
}

}  // namespace
}  // namespace oem
