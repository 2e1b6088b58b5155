// LogWriter: formats the library's log lines with their prefixes and
// indentation, and either writes each line at once or keeps it in a ring that
// a flush thread empties into the file every 10 ms.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace oem {

inline constexpr std::uint32_t kLogTimePrefix = 0x1;
inline constexpr std::uint32_t kLogThreadPrefix = 0x2;
inline constexpr std::uint32_t kLogBuffered = 0x4;
inline constexpr std::uint32_t kLogTickCountTime = 0x8;

inline constexpr std::uint32_t kBufferedLogOptions = kLogTimePrefix | kLogThreadPrefix | kLogBuffered;  // 7
inline constexpr std::uint32_t kUnbufferedLogOptions = kLogTimePrefix | kLogThreadPrefix;            // 3

inline constexpr std::size_t kLogRingBytes = 0x80000;
// The longest line, prefixes, indentation and line end included. Longer
// caller texts are cut to fit; the ring always keeps this much free before a
// line is written.
inline constexpr std::size_t kMaxLogLineBytes = 1024;
inline constexpr std::size_t kLogThreadSlots = 8;

class LogWriter {
 public:
  struct Options {
    std::uint32_t level = 0;
    std::uint32_t flags = kBufferedLogOptions;
    std::filesystem::path file;
    std::size_t ring_bytes = kLogRingBytes;  // smaller rings for tests
    // Milliseconds for the time prefix (the time-stamp counter's reading).
    std::function<double()> time_ms;
  };

  // Throws std::bad_alloc / std::system_error when the ring or the flush
  // thread can't be had; the opener then logs straight to the file.
  explicit LogWriter(Options options);
  // Buffered: the flush thread writes what is left, then ends.
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  std::uint32_t level() const { return options_.level; }

  // Writes one line; the number of bytes written, 0 when the line's level is
  // above the writer's.
  std::size_t WriteLine(std::uint32_t level, std::string_view message);

  // The thread table: entry 0 is the creating thread; others indent by four
  // spaces per entry index. A full table leaves further threads unindented.
  void RegisterThread(std::uint64_t thread_id);
  void UnregisterThread(std::uint64_t thread_id);

  // Formats a line as it would be written (without writing it).
  std::string FormatLine(std::string_view message) const;

 private:
  void WriteBuffered(const std::string& line);
  void FlushLoop();
  // Writes out what the ring holds; true when anything was written.
  bool FlushOnce();
  int ThreadIndex(std::uint64_t thread_id) const;

  Options options_;
  std::atomic<std::uint64_t> threads_[kLogThreadSlots] = {};

  // Ring state, guarded by ring_mutex_. Data lies in [read_, write_) or,
  // after the writer wrapped, in [read_, tail_end_) and then [0, write_).
  std::mutex ring_mutex_;
  std::condition_variable ring_changed_;
  std::vector<char> ring_;
  std::size_t read_ = 0;
  std::size_t write_ = 0;
  std::size_t tail_end_ = 0;
  bool wrapped_ = false;
  bool stop_ = false;
  std::thread flush_thread_;
};

// The calling thread's id as the log prints it.
std::uint64_t CurrentLogThreadId();

}  // namespace oem
