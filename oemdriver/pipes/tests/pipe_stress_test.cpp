// Two threads through one pipe: random-sized packets with a sequence number
// and a checksum, pages counted, some packets dropped unread; in memory with
// growth and in a spill file. Runs under TSan and ASan as well.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

#include "oemdriver/pipes/data_pipe.h"
#include "oemdriver/pipes/tests/pipe_test_support.h"

namespace oem {
namespace {

using test::kMiB;
using test::kNoLimit;

struct Header {
  std::uint32_t sequence;
  std::uint32_t size;
  std::uint32_t offset;  // where in the shared pattern the bytes come from
  std::uint32_t page_end;
};

struct StressCase {
  const char* name;
  std::int64_t minimum, maximum, limit;
  std::uint32_t max_packet;
  std::uint32_t packets;
};

// Packets are slices of one pattern, so writer and reader do no per-byte
// work of their own: the pipe's copies are what the sanitizers watch.
void RunStress(const StressCase& c) {
  const auto pattern = test::Pattern(c.max_packet + 4 * kMiB, 77);
  DataPipe pipe(c.minimum, c.maximum, c.limit);
  pipe.SetMaximumPageCount(3);
  std::thread writer([&] {
    std::mt19937 random(7);
    for (std::uint32_t sequence = 0; sequence < c.packets; ++sequence) {
      Header header{sequence, static_cast<std::uint32_t>(random() % c.max_packet),
                    static_cast<std::uint32_t>(random() % (4 * kMiB)), sequence % 5 == 4 ? 1u : 0u};
      if (pipe.IsHighUsage()) {
        ASSERT_TRUE(pipe.WaitLowUsage());
      }
      if (header.page_end != 0) pipe.IncreasePageCount();
      ASSERT_TRUE(pipe.Write(sizeof header, &header));
      ASSERT_TRUE(pipe.Write(header.size, pattern.data() + header.offset));
    }
  });
  std::vector<std::uint8_t> data(c.max_packet);
  for (std::uint32_t sequence = 0; sequence < c.packets; ++sequence) {
    Header header{};
    ASSERT_TRUE(pipe.Read(sizeof header, &header)) << c.name;
    ASSERT_EQ(header.sequence, sequence) << c.name;
    if (sequence % 7 == 3) {
      ASSERT_TRUE(pipe.Read(header.size, nullptr));
    } else {
      ASSERT_TRUE(pipe.Read(header.size, data.data()));
      ASSERT_EQ(std::memcmp(data.data(), pattern.data() + header.offset, header.size), 0)
          << c.name << " packet " << sequence;
    }
    if (header.page_end != 0) pipe.DecreasePageCount();
  }
  writer.join();
  EXPECT_EQ(pipe.DataSize(), 0);
  EXPECT_EQ(pipe.FreeSize(), pipe.TotalBufferSize());
  EXPECT_EQ(pipe.Failure(), StatusPair{});
}

TEST(PipeStress, RandomPacketsArriveWholeAndInOrder) {
  const StressCase cases[] = {
      {"memory, growing", 0, 24 * kMiB, kNoLimit, 3 * kMiB, 160},
      {"memory, fixed", 0, 0, kNoLimit, 1 * kMiB, 240},
      {"memory, small packets", 0, 8 * kMiB, kNoLimit, 3000, 20000},
      {"spill file", 3 * kMiB, 3 * kMiB, 0, 1 * kMiB, 200},
  };
  for (const StressCase& c : cases) RunStress(c);
}

// One page through a memory pipe and through a spilled one, copied by two
// threads each: the bytes that come out are those that went in.
TEST(PipeStress, MemoryAndSpilledPipesGiveIdenticalPages) {
  const auto page = test::Pattern(static_cast<std::size_t>(21 * kMiB + 123), 31);
  auto move = [&](std::int64_t limit) {
    DataPipe pipe(2 * kMiB, 2 * kMiB, limit);
    std::thread writer([&] {
      std::size_t at = 0;
      std::uint32_t chunk = 777777;
      while (at < page.size()) {
        auto n = static_cast<std::uint32_t>(std::min<std::size_t>(chunk, page.size() - at));
        ASSERT_TRUE(pipe.Write(n, page.data() + at));
        at += n;
      }
    });
    std::vector<std::uint8_t> out(page.size());
    std::size_t at = 0;
    while (at < out.size()) {
      auto n = static_cast<std::uint32_t>(std::min<std::size_t>(1000003, out.size() - at));
      EXPECT_TRUE(pipe.Read(n, out.data() + at));
      at += n;
    }
    writer.join();
    EXPECT_EQ(pipe.FileMode(), limit == 0);
    return out;
  };
  auto in_memory = move(kNoLimit);
  auto spilled = move(0);
  EXPECT_TRUE(in_memory == page);
  EXPECT_TRUE(spilled == page);
}

}  // namespace
}  // namespace oem
