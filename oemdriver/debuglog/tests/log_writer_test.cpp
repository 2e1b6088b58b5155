/*
 * Exercises LogWriter through what ends up in its log file. Seven of the eight tests write inside
 * an inner scope and read the file only after that scope has destroyed the writer, so buffered
 * lines are judged in their final state. The exception checks a formatted line directly. The
 * fixture supplies the file path and the options, and the shared helpers read the raw bytes and
 * split them at CRLF, so a line without its ending also fails a test.
 */
#include "oemdriver/debuglog/log_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/testing/temp_machine_root.h"

namespace oem {
namespace {

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // For "a\r\nb\r\n" start moves 0, 3, 6 and ends at the text size. Empty text gives no lines and
  // passes the check below as well.
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "text after the last line end";
  return lines;
}

class LogWriterTest : public platform::testing::MachineRootTest {
 protected:
  std::filesystem::path file() const { return root().directory() / "TRDrv.txt"; }

  LogWriter::Options Make(std::uint32_t level, std::uint32_t flags, std::size_t ring = kLogRingBytes) const {
    LogWriter::Options options;
    options.level = level;
    options.flags = flags;
    options.file = file();
    options.ring_bytes = ring;
    return options;
  }
};

TEST_F(LogWriterTest, LinesAboveTheWriterLevelAreDropped) {
  for (std::uint32_t flags : {kLogBuffered, 0u}) {
    // Without this, lines left by the buffered pass could be counted for the unbuffered one.
    std::filesystem::remove(file());
    {
      LogWriter writer(Make(1, flags));
      EXPECT_GT(writer.WriteLine(1, "=> InitializeDriver"), 0u);
      EXPECT_EQ(writer.WriteLine(2, "hidden"), 0u);
    }
    EXPECT_EQ(Lines(ReadFile(file())), std::vector<std::string>{"=> InitializeDriver"}) << "flags " << flags;
  }
}

TEST_F(LogWriterTest, LevelZeroWritesNoFile) {
  {
    LogWriter writer(Make(0, kBufferedLogOptions));
    // Level 0 is not above the writer's level 0, yet the line must still be dropped.
    EXPECT_EQ(writer.WriteLine(0, "anything"), 0u);
    EXPECT_EQ(writer.WriteLine(1, "anything"), 0u);
  }
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(LogWriterTest, BufferedAndUnbufferedWritersGiveTheSameLines) {
  std::vector<std::string> results;
  for (std::uint32_t flags : {kLogThreadPrefix | kLogBuffered, kLogThreadPrefix}) {
    std::filesystem::remove(file());
    {
      LogWriter writer(Make(3, flags));
      // Levels cycle through 1, 2 and 3, all within the writer's level, so all 200 lines are
      // expected.
      for (int i = 0; i < 200; ++i) writer.WriteLine(1 + i % 3, "line " + std::to_string(i));
    }
    results.push_back(ReadFile(file()));
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(Lines(results[0]).size(), 200u);
}

TEST_F(LogWriterTest, RegisteredThreadsAreIndentedByTheirEntry) {
  {
    LogWriter writer(Make(1, kLogBuffered));
    std::uint64_t first_id = 0;
    std::thread first([&] {
      first_id = CurrentLogThreadId();
      writer.RegisterThread(first_id);  // entry 1
    });
    // Joining here fixes the order of registration: the first thread takes entry 1 and never gives
    // it back, so the second gets entry 2.
    first.join();
    std::thread second([&] {
      writer.RegisterThread(CurrentLogThreadId());  // entry 2
      writer.WriteLine(1, "second");
      writer.UnregisterThread(CurrentLogThreadId());
      writer.WriteLine(1, "second after leaving");
    });
    second.join();
    std::thread unregistered([&] { writer.WriteLine(1, "stranger"); });
    unregistered.join();
    writer.WriteLine(1, "creator");
  }
  // Entry 2 shows as eight spaces. A thread that has left the table, one that never joined it and
  // the creator are all written without indent.
  EXPECT_EQ(Lines(ReadFile(file())),
            (std::vector<std::string>{"        second", "second after leaving", "stranger", "creator"}));
}

TEST_F(LogWriterTest, ATableOfEightLeavesFurtherThreadsUnindented) {
  LogWriter writer(Make(1, 0));
  // Ten ids ask for seven free entries, so the last three find the table full.
  for (std::uint64_t id = 1000; id < 1010; ++id) writer.RegisterThread(id);
  // Entries 1-7 were free; the creator holds entry 0.
  std::string line = writer.FormatLine("x");
  EXPECT_EQ(line, "x\r\n");
}

TEST_F(LogWriterTest, LongLinesAreCutNeverOverflowed) {
  std::string huge(5000, 'a');
  {
    LogWriter writer(Make(1, kBufferedLogOptions));
    // The returned count includes the CRLF, which is why the line read back is two bytes shorter
    // than the limit.
    EXPECT_EQ(writer.WriteLine(1, huge), kMaxLogLineBytes);
  }
  std::vector<std::string> lines = Lines(ReadFile(file()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), kMaxLogLineBytes - 2);
}

TEST_F(LogWriterTest, RingWrapsAndKeepsEveryLineInOrder) {
  // A ring just over two lines long wraps every few lines.
  {
    LogWriter writer(Make(1, kLogBuffered, 2 * kMaxLogLineBytes + 300));
    for (int i = 0; i < 500; ++i) writer.WriteLine(1, std::string(static_cast<std::size_t>(i % 700), 'x') + std::to_string(i));
  }
  std::vector<std::string> lines = Lines(ReadFile(file()));
  ASSERT_EQ(lines.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(lines[i], std::string(static_cast<std::size_t>(i % 700), 'x') + std::to_string(i));
}

TEST_F(LogWriterTest, ManyThreadsLoseNoLines) {
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  {
    LogWriter writer(Make(1, kLogBuffered, 8 * kMaxLogLineBytes));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value because the loop variable changes while the threads
      // run.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) writer.WriteLine(1, "t" + std::to_string(t) + " " + std::to_string(i));
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  std::vector<std::string> lines = Lines(ReadFile(file()));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  // Threads may interleave freely, so each has its own expected next number: "t3 17" must be the
  // line after "t3 16".
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    int t = std::stoi(line.substr(1));
    int i = std::stoi(line.substr(line.find(' ') + 1));
    EXPECT_EQ(i, next[t]++) << "lines of one thread keep their order";
  }
}

}  // namespace
}  // namespace oem
