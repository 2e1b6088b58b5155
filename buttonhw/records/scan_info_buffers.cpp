// The process's table of buffers registered for scan descriptions.
#include "buttonhw/records/scan_info_buffers.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// Lends out integer tokens for memory that stays the caller's. A ScanInfoBuffer adds its span when
// built and removes it when destroyed, while ReadValueText and WriteValueRecord reach the span
// through `with`. The copying runs under the same mutex as removal, so a buffer cannot be
// unregistered halfway through. Only the span is stored, so the memory must outlive its
// ScanInfoBuffer.
class BufferTable {
 public:
  std::int32_t add(std::span<std::byte> buffer) {
    std::lock_guard lock(mutex_);
    do {
      // Tokens run from 1 to INT32_MAX and then start again at 1, never 0 or negative. The loop
      // passes over those still in use.
      next_ = next_ == INT32_MAX ? 1 : next_ + 1;
    } while (buffers_.contains(next_));
    buffers_.emplace(next_, buffer);
    return next_;
  }
  void remove(std::int32_t token) {
    std::lock_guard lock(mutex_);
    buffers_.erase(token);
  }
  // Runs `f` on the token's buffer under the lock; false for an unknown token.
  template <typename F>
  bool with(std::int32_t token, F&& f) {
    std::lock_guard lock(mutex_);
    auto it = buffers_.find(token);
    if (it == buffers_.end()) return false;
    // The mutex is not recursive, so `f` must not call back into the table.
    return f(it->second);
  }

 private:
  std::mutex mutex_;
  std::int32_t next_ = 0;
  std::map<std::int32_t, std::span<std::byte>> buffers_;
};

BufferTable& table() {
  static BufferTable instance;
  return instance;
}

}  // namespace

ScanInfoBuffer::ScanInfoBuffer(std::span<std::byte> buffer) : token_(table().add(buffer)) {}

ScanInfoBuffer::~ScanInfoBuffer() { table().remove(token_); }

std::optional<std::string> ReadValueText(std::int32_t token) {
  std::optional<std::string> text;
  table().with(token, [&](std::span<std::byte> buffer) {
    // One byte beyond the limit, for the NUL: 65536 letters are found with room 65537 and
    // accepted, while 65537 letters fill the room and are refused. An empty buffer gives 0 == 0
    // and is refused too.
    std::size_t room = std::min(buffer.size(), kMaxValueText + 1);
    const char* start = reinterpret_cast<const char*>(buffer.data());
    std::size_t length = ::strnlen(start, room);
    if (length == room) return false;  // no NUL where one must be
    text.emplace(start, length);
    return true;
  });
  return text;
}

bool WriteValueRecord(std::int32_t token, std::span<const std::byte> record) {
  return table().with(token, [&](std::span<std::byte> buffer) {
    if (buffer.size() < record.size()) return false;
    std::memcpy(buffer.data(), record.data(), record.size());
    return true;
  });
}
