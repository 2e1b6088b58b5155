// DataPipe: sizes and mode choice, wrap-around, growth into a full ring,
// dropped reads, page counts, waits that a close ends.
#include "oemdriver/pipes/data_pipe.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "oemdriver/pipes/tests/pipe_test_support.h"

namespace oem {
namespace {

using test::kMiB;
using test::kNoLimit;
using test::Pattern;

std::vector<std::uint8_t> ReadBytes(DataPipe& pipe, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  EXPECT_TRUE(pipe.Read(static_cast<std::uint32_t>(count), bytes.data()));
  return bytes;
}

// Returns once thread `tid` sleeps in the kernel (or at once where the
// thread's state cannot be read). With no other thread in the pipe
// meanwhile, that is its wait on the pipe's condition.
void WaitUntilSleeping(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  for (;;) {
    std::ifstream in(path);
    std::string stat;
    std::getline(in, stat);
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= stat.size() || stat[name_end + 2] == 'S') return;
    std::this_thread::yield();
  }
}

TEST(PipeSizes, RoundsToWholeUnitsPlusOneOnAMultiple) {
  struct Case {
    std::int64_t size, rounded;
  } cases[] = {{0, 2 * kMiB}, {1, 2 * kMiB}, {2 * kMiB - 1, 2 * kMiB}, {2 * kMiB, 4 * kMiB}, {5 * kMiB, 6 * kMiB}, {-5, 2 * kMiB}};
  for (const Case& c : cases) EXPECT_EQ(RoundPipeSize(c.size), c.rounded) << c.size;
}

TEST(PipeSizes, MemoryLimitIsCappedByTheHardLimit) {
  EXPECT_EQ(PipeMemoryLimit(2, 4096), 4096);
  EXPECT_GT(AvailablePhysicalMemory(), 0u);
  // Free memory moves between two readings; the installed memory bounds both.
  std::int64_t installed = 0;
  if (std::FILE* file = std::fopen("/proc/meminfo", "r")) {
    unsigned long long kib = 0;
    if (std::fscanf(file, "MemTotal: %llu kB", &kib) == 1) installed = static_cast<std::int64_t>(kib) * 1024;
    std::fclose(file);
  }
  ASSERT_GT(installed, 0);
  EXPECT_LE(PipeMemoryLimit(4, kNoLimit), installed / 4);
}

TEST(DataPipe, ModeAndCapacityFollowTheRoundedSizes) {
  struct Case {
    std::int64_t minimum, maximum, limit;
    bool file;
    std::int64_t total, maximum_allocate;
  } cases[] = {
      {0, 0, 128 * kMiB, false, 4 * kMiB, 2 * kMiB},            // two blocks at least
      {2 * kMiB, 2 * kMiB, 128 * kMiB, false, 4 * kMiB, 4 * kMiB},
      {5 * kMiB, 20 * kMiB, 128 * kMiB, false, 6 * kMiB, 22 * kMiB},
      {5 * kMiB, 300 * kMiB, 128 * kMiB, false, 6 * kMiB, 128 * kMiB},  // growth stops at the limit
      {5 * kMiB, 3 * kMiB, 128 * kMiB, false, 6 * kMiB, 6 * kMiB},      // maximum raised to the minimum
      {5 * kMiB, 9 * kMiB, 4 * kMiB, true, 10 * kMiB, 10 * kMiB},       // file of the rounded maximum
  };
  for (const Case& c : cases) {
    DataPipe pipe(c.minimum, c.maximum, c.limit);
    EXPECT_EQ(pipe.FileMode(), c.file) << c.minimum;
    EXPECT_EQ(pipe.TotalBufferSize(), c.total) << c.minimum;
    EXPECT_EQ(pipe.FreeSize(), c.total);
    EXPECT_EQ(pipe.DataSize(), 0);
    EXPECT_EQ(pipe.MaximumAllocateSize(), c.maximum_allocate) << c.minimum;
    EXPECT_EQ(pipe.RequestedSize(), c.minimum);
  }
}

// Writes and reads that cross the end of the storage continue at its start.
TEST(DataPipe, WrapsAroundInMemoryAndInAFile) {
  for (std::int64_t limit : {kNoLimit, std::int64_t{0}}) {
    DataPipe pipe(8 * kMiB, 8 * kMiB, limit);
    ASSERT_EQ(pipe.FileMode(), limit == 0);
    const std::int64_t total = pipe.TotalBufferSize();
    auto first = Pattern(static_cast<std::size_t>(total - kMiB / 2), 1);
    ASSERT_TRUE(pipe.Write(static_cast<std::uint32_t>(first.size()), first.data()));
    EXPECT_EQ(ReadBytes(pipe, first.size()), first);
    auto second = Pattern(static_cast<std::size_t>(3 * kMiB), 2);  // crosses the end
    ASSERT_TRUE(pipe.Write(static_cast<std::uint32_t>(second.size()), second.data()));
    EXPECT_EQ(pipe.TotalBufferSize(), total);
    EXPECT_EQ(ReadBytes(pipe, second.size()), second);
    EXPECT_EQ(pipe.DataSize(), 0);
    EXPECT_EQ(pipe.FreeSize(), total);
  }
}

TEST(DataPipe, ReadWithoutDestinationAdvancesLikeACopyingRead) {
  for (std::int64_t limit : {kNoLimit, std::int64_t{0}}) {
    DataPipe pipe(8 * kMiB, 8 * kMiB, limit);
    auto a = Pattern(3 * kMiB + 7, 3);
    auto b = Pattern(kMiB, 4);
    ASSERT_TRUE(pipe.Write(static_cast<std::uint32_t>(a.size()), a.data()));
    ASSERT_TRUE(pipe.Write(static_cast<std::uint32_t>(b.size()), b.data()));
    ASSERT_TRUE(pipe.Read(static_cast<std::uint32_t>(a.size()), nullptr));
    EXPECT_EQ(pipe.DataSize(), static_cast<std::int64_t>(b.size()));
    EXPECT_EQ(ReadBytes(pipe, b.size()), b);
  }
}

// The ring is full and the reader sits at the writer's position inside a
// block: the pipe must grow without placing the new block among unread bytes.
TEST(DataPipe, GrowthIntoAFullRingKeepsUnreadBytesInOrder) {
  DataPipe pipe(0, 16 * kMiB, kNoLimit);
  ASSERT_EQ(pipe.TotalBufferSize(), 4 * kMiB);
  auto head = Pattern(3 * kMiB, 5);
  ASSERT_TRUE(pipe.Write(static_cast<std::uint32_t>(head.size()), head.data()));
  ASSERT_EQ(ReadBytes(pipe, head.size()), head);
  auto fill = Pattern(4 * kMiB, 6);
  ASSERT_TRUE(pipe.Write(static_cast<std::uint32_t>(fill.size()), fill.data()));
  ASSERT_EQ(pipe.FreeSize(), 0);
  auto more = Pattern(3 * kMiB, 7);
  ASSERT_TRUE(pipe.Write(static_cast<std::uint32_t>(more.size()), more.data()));
  EXPECT_GE(pipe.TotalBufferSize(), 7 * kMiB);
  EXPECT_TRUE(pipe.EnlargeBuffer());
  auto last = Pattern(kMiB + 3, 8);
  ASSERT_TRUE(pipe.Write(static_cast<std::uint32_t>(last.size()), last.data()));
  EXPECT_EQ(ReadBytes(pipe, fill.size()), fill);
  EXPECT_EQ(ReadBytes(pipe, more.size()), more);
  EXPECT_EQ(ReadBytes(pipe, last.size()), last);
  EXPECT_EQ(pipe.FreeSize(), pipe.TotalBufferSize());
}

TEST(DataPipe, EnlargeBufferFailsOnASpillFile) {
  DataPipe pipe(0, 0, 0);
  ASSERT_TRUE(pipe.FileMode());
  EXPECT_FALSE(pipe.EnlargeBuffer());
  EXPECT_EQ(pipe.TotalBufferSize(), 2 * kMiB);
}

// A transfer larger than the pipe can ever hold fails at once.
TEST(DataPipe, TransferLargerThanThePipeFailsInsteadOfHanging) {
  for (std::int64_t limit : {kNoLimit, std::int64_t{0}}) {
    DataPipe pipe(0, 0, limit);
    const auto too_big = static_cast<std::uint32_t>(pipe.TotalBufferSize() + 1);
    std::vector<std::uint8_t> bytes(too_big);
    EXPECT_FALSE(pipe.Write(too_big, bytes.data()));
    EXPECT_EQ(pipe.Failure(), (StatusPair{127, 2006}));
    DataPipe other(0, 0, limit);
    EXPECT_FALSE(other.Read(too_big, bytes.data()));
  }
}

TEST(DataPipe, HighUsageByBytesAndByPages) {
  DataPipe pipe(0, 6 * kMiB, kNoLimit);  // minimum 2 MiB, room to grow to 8
  EXPECT_FALSE(pipe.IsHighUsage());
  auto bytes = Pattern(7 * kMiB, 9);
  ASSERT_TRUE(pipe.Write(static_cast<std::uint32_t>(bytes.size()), bytes.data()));
  EXPECT_TRUE(pipe.IsHighUsage());  // 1 MiB free of 8 is below the 2 MiB minimum
  EXPECT_TRUE(pipe.IsBufferFull(2 * kMiB));
  EXPECT_FALSE(pipe.IsBufferFull(kMiB));
  ASSERT_TRUE(pipe.Read(static_cast<std::uint32_t>(bytes.size()), nullptr));
  EXPECT_FALSE(pipe.IsHighUsage());
  pipe.SetMaximumPageCount(2);
  pipe.IncreasePageCount();
  EXPECT_FALSE(pipe.IsHighUsage());
  pipe.IncreasePageCount();
  EXPECT_TRUE(pipe.IsHighUsage());
}

TEST(DataPipe, PageCountStopsAtZeroAndWaitsOnlyAboveThePage) {
  DataPipe pipe(0, 0, kNoLimit);
  pipe.DecreasePageCount();
  EXPECT_EQ(pipe.CurrentPageCount(), 0u);
  auto bytes = Pattern(4 * kMiB, 10);
  ASSERT_TRUE(pipe.Write(static_cast<std::uint32_t>(bytes.size()), bytes.data()));
  pipe.IncreasePageCount();
  // Bytes short but pages at the bound: no wait.
  EXPECT_TRUE(pipe.WaitFreeAndPageCount(kMiB, 1));
  pipe.IncreasePageCount();
  // Bytes short and pages above the bound: the wait needs both back.
  std::atomic<pid_t> waiter_tid{0};
  std::atomic<bool> returned{false};
  bool waited = false;
  std::thread waiter([&] {
    waiter_tid = ::gettid();
    waited = pipe.WaitFreeAndPageCount(kMiB, 1);
    returned = true;
  });
  while (waiter_tid == 0) std::this_thread::yield();
  WaitUntilSleeping(waiter_tid);
  EXPECT_TRUE(pipe.Read(static_cast<std::uint32_t>(bytes.size()), nullptr));
  WaitUntilSleeping(waiter_tid);
  EXPECT_FALSE(returned) << "the bytes alone ended the wait";
  pipe.DecreasePageCount();
  waiter.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(pipe.CurrentPageCount(), 1u);
}

TEST(DataPipe, WaitLowUsageReturnsOnceTheReaderDrains) {
  DataPipe pipe(0, 0, kNoLimit);
  auto bytes = Pattern(4 * kMiB, 11);
  ASSERT_TRUE(pipe.Write(static_cast<std::uint32_t>(bytes.size()), bytes.data()));
  std::thread reader([&] { ASSERT_TRUE(pipe.Read(static_cast<std::uint32_t>(bytes.size()), nullptr)); });
  EXPECT_TRUE(pipe.WaitLowUsage());
  EXPECT_GE(pipe.FreeSize(), 2 * kMiB);
  reader.join();
}

// Close ends every wait: a reader waiting for bytes, a writer waiting for
// room and a producer waiting for low usage all return false.
TEST(DataPipe, CloseReleasesBlockedReaderAndWriter) {
  for (std::int64_t limit : {kNoLimit, std::int64_t{0}}) {
    DataPipe empty(0, 0, limit);
    DataPipe full(0, 0, limit);
    auto bytes = Pattern(static_cast<std::size_t>(full.TotalBufferSize()), 12);
    ASSERT_TRUE(full.Write(static_cast<std::uint32_t>(bytes.size()), bytes.data()));
    std::vector<std::uint8_t> sink(16);
    std::thread reader([&] { EXPECT_FALSE(empty.Read(16, sink.data())); });
    std::thread writer([&] { EXPECT_FALSE(full.Write(16, bytes.data())); });
    std::thread waiter([&] { EXPECT_FALSE(full.WaitFree(kMiB)); });
    empty.Close();
    full.Close();
    reader.join();
    writer.join();
    waiter.join();
  }
}

}  // namespace
}  // namespace oem

namespace oem {
namespace {

// A writer that is gone leaves its bytes readable; a read for more fails
// instead of waiting.
TEST(DataPipe, FinishedWriterLetsTheReaderDrainThenFail) {
  for (std::int64_t limit : {test::kNoLimit, std::int64_t{0}}) {
    DataPipe pipe(0, 0, limit);
    auto bytes = test::Pattern(1000, 13);
    ASSERT_TRUE(pipe.Write(1000, bytes.data()));
    std::vector<std::uint8_t> sink(2000);
    std::thread reader([&] {
      EXPECT_TRUE(pipe.Read(600, sink.data()));
      EXPECT_FALSE(pipe.Read(1000, sink.data()));  // only 400 left, none to come
    });
    pipe.FinishWriting();
    reader.join();
    EXPECT_TRUE(pipe.Read(400, sink.data()));
    EXPECT_TRUE(std::equal(sink.begin(), sink.begin() + 400, bytes.begin() + 600));
  }
}

}  // namespace
}  // namespace oem

namespace oem {
namespace {

// A reader whose writer stalls gives up after its limit with a read
// time-out; every later read and write fails at once instead of waiting.
TEST(DataPipe, StalledWriterEndsTheReadWithATimeOut) {
  for (std::int64_t limit : {test::kNoLimit, std::int64_t{0}}) {
    DataPipe pipe(0, 0, limit);
    pipe.SetReadWaitLimit(50);
    const auto bytes = test::Pattern(static_cast<std::size_t>(pipe.TotalBufferSize()), 14);
    ASSERT_TRUE(pipe.Write(100, bytes.data()));
    std::vector<std::uint8_t> sink(200);
    EXPECT_TRUE(pipe.Read(100, sink.data())) << "bytes already there never wait";
    EXPECT_FALSE(pipe.Read(200, sink.data()));
    EXPECT_EQ(pipe.Failure(), (StatusPair{173, 173}));
    EXPECT_FALSE(pipe.Read(1, sink.data()));
    EXPECT_FALSE(pipe.Write(1, bytes.data()));
  }
}

}  // namespace
}  // namespace oem
