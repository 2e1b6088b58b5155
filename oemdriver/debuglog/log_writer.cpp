// Line formatting, the ring buffer and its flush thread.
#include "oemdriver/debuglog/log_writer.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "oemdriver/debuglog/log_file.h"
#include "platform/clock/clock.h"

namespace oem {

namespace {

constexpr auto kFlushInterval = std::chrono::milliseconds(10);
constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

std::uint64_t CurrentLogThreadId() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

LogWriter::LogWriter(Options options) : options_(std::move(options)) {
  threads_[0].store(CurrentLogThreadId(), std::memory_order_relaxed);
  if (options_.level == 0) return;  // a level-0 writer holds nothing and writes nothing
  if ((options_.flags & kLogBuffered) != 0) {
    // Raises smaller rings to 2050 bytes: after one full line of 1024 there are still 1026 free,
    // enough for the next.
    if (options_.ring_bytes < 2 * kMaxLogLineBytes + 2) options_.ring_bytes = 2 * kMaxLogLineBytes + 2;
    ring_.resize(options_.ring_bytes);
    tail_end_ = ring_.size();
    // Started last, because the thread reads the ring and its positions as soon as it runs.
    flush_thread_ = std::thread(&LogWriter::FlushLoop, this);
  }
}

LogWriter::~LogWriter() {
  if (flush_thread_.joinable()) {
    {
      std::lock_guard lock(ring_mutex_);
      stop_ = true;
    }
    ring_changed_.notify_all();
    flush_thread_.join();
  }
}

int LogWriter::ThreadIndex(std::uint64_t thread_id) const {
  for (std::size_t i = 0; i < kLogThreadSlots; ++i) {
    if (threads_[i].load(std::memory_order_relaxed) == thread_id) return static_cast<int>(i);
  }
  return -1;
}

void LogWriter::RegisterThread(std::uint64_t thread_id) {
  if (options_.level == 0 || thread_id == 0 || ThreadIndex(thread_id) >= 0) return;
  // Compare-exchange per slot: two engine threads starting together never
  // take the same entry.
  for (std::size_t i = 1; i < kLogThreadSlots; ++i) {
    // Set again for each slot, since a failed compare-exchange overwrites it with the slot's
    // value.
    std::uint64_t expected = 0;
    if (threads_[i].compare_exchange_strong(expected, thread_id)) return;
  }
}

void LogWriter::UnregisterThread(std::uint64_t thread_id) {
  if (options_.level == 0 || thread_id == 0) return;
  // Slot 0 can be emptied here, but RegisterThread starts at 1 and never refills it.
  for (std::size_t i = 0; i < kLogThreadSlots; ++i) {
    std::uint64_t expected = thread_id;
    if (threads_[i].compare_exchange_strong(expected, 0)) return;
  }
}

std::string LogWriter::FormatLine(std::string_view message) const {
  std::string line;
  line.reserve(64 + message.size());
  char prefix[96];
  if ((options_.flags & kLogThreadPrefix) != 0) {
    std::snprintf(prefix, sizeof prefix, "%x-%x:", static_cast<unsigned>(::getpid()),
                  static_cast<unsigned>(CurrentLogThreadId()));
    line += prefix;
  }
  if ((options_.flags & kLogTimePrefix) != 0) {
    if ((options_.flags & kLogTickCountTime) != 0) {
      std::snprintf(prefix, sizeof prefix, "%d : ", static_cast<int>(platform::tick_count()));
    } else {
      double ms = options_.time_ms ? options_.time_ms() : static_cast<double>(platform::tick_count64());
      std::snprintf(prefix, sizeof prefix, "%.3f : ", ms);
    }
    line += prefix;
  }
  int index = ThreadIndex(CurrentLogThreadId());
  if (index > 0) line.append(static_cast<std::size_t>(index) * 4, ' ');
  // What the message may take after prefixes, indentation and line end: with 30 bytes in front,
  // 1024 - 30 - 2 = 992. The cut keeps every line within 1024 bytes, which WriteBuffered relies on
  // when it copies without a check of its own.
  std::size_t room = kMaxLogLineBytes > line.size() + kLineEnd.size() ? kMaxLogLineBytes - line.size() - kLineEnd.size() : 0;
  line.append(message.substr(0, room));
  line += kLineEnd;
  return line;
}

std::size_t LogWriter::WriteLine(std::uint32_t level, std::string_view message) {
  if (options_.level == 0 || level > options_.level) return 0;
  std::string line = FormatLine(message);
  if (ring_.empty()) {
    // Unbuffered: every line goes to the file at once.
    return AppendToHostFile(options_.file, line.data(), line.size(), kAppendOpenAlways) ? line.size() : 0;
  }
  // The size returned below means queued, not stored: FlushOnce doesn't report a failed append.
  WriteBuffered(line);
  return line.size();
}

void LogWriter::WriteBuffered(const std::string& line) {
  std::unique_lock lock(ring_mutex_);
  // Wait for the flush thread to make room; it signals after every pass.
  ring_changed_.wait(lock, [&] {
    // Strictly more than a full line must be free, so in the wrapped state write_ stays below
    // read_ after the copy and unread bytes are not overwritten. Unwrapped, the wrap below already
    // guarantees that room.
    std::size_t free = wrapped_ ? read_ - write_ : ring_.size() - write_;
    return free > kMaxLogLineBytes;
  });
  line.copy(ring_.data() + write_, line.size());
  write_ += line.size();
  // In a ring of 2050, a write_ of 1026 leaves 1024, so tail_end_ becomes 1026 and writing
  // restarts at 0.
  if (!wrapped_ && ring_.size() - write_ <= kMaxLogLineBytes) {
    // Too little left before the end for another line: the rest is a spare
    // tail and writing continues at the start once the reader has moved on.
    tail_end_ = write_;
    write_ = 0;
    wrapped_ = true;
  }
  lock.unlock();
  ring_changed_.notify_all();
}

bool LogWriter::FlushOnce() {
  std::size_t read, write, tail_end;
  bool wrapped;
  {
    std::lock_guard lock(ring_mutex_);
    read = read_, write = write_, tail_end = tail_end_, wrapped = wrapped_;
  }
  // Equal positions mean empty only when not wrapped. After a wrap with nothing read yet both are
  // 0 while [0, tail_end_) is full.
  if (!wrapped && read == write) return false;
  // Bytes between the positions are the writer's no more: they are written
  // outside the lock.
  if (wrapped) {
    // The tail holds the older lines and has to go out first.
    AppendToHostFile(options_.file, ring_.data() + read, tail_end - read, kAppendOpenAlways);
    AppendToHostFile(options_.file, ring_.data(), write, kAppendOpenAlways);
  } else {
    AppendToHostFile(options_.file, ring_.data() + read, write - read, kAppendOpenAlways);
  }
  {
    std::lock_guard lock(ring_mutex_);
    read_ = write;
    // Tests the copy, not wrapped_: if a writer wrapped during the file write, that wrap and its
    // tail_end_ must stand for the next pass.
    if (wrapped) {
      wrapped_ = false;
      tail_end_ = ring_.size();
    }
  }
  ring_changed_.notify_all();
  return true;
}

void LogWriter::FlushLoop() {
  for (;;) {
    bool stopping;
    {
      std::unique_lock lock(ring_mutex_);
      // A queued line's notify doesn't end this wait, as the predicate looks only at stop_; lines
      // gather until the interval passes.
      ring_changed_.wait_for(lock, kFlushInterval, [&] { return stop_; });
      stopping = stop_;
    }
    // The stop flag was read before this drain, so lines queued before the stop are still taken
    // out of the ring.
    while (FlushOnce()) {
    }
    if (stopping) return;
  }
}

}  // namespace oem
