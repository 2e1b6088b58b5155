// Source-line history of the scaling stages.
#include "oemdriver/imageproc/stages/scale_common.h"

#include "oemdriver/imageproc/stage_alloc.h"

namespace oemdriver::imageproc {

// Keeps the latest source lines in one flat buffer, which Allocate sizes and Push slides so that
// the oldest line stays first. Allocate must succeed before Push.
bool LineHistory::Allocate(std::uint32_t capacity, std::uint64_t line_bytes) {
  buffer_ = AllocateArray<std::uint8_t>(capacity * line_bytes);
  if (!buffer_) return false;
  capacity_ = capacity;
  line_bytes_ = line_bytes;
  return true;
}

void LineHistory::Push(const std::uint8_t* lines, std::uint32_t count) {
  // An empty packet may come without a buffer.
  if (count == 0) return;
  if (count >= capacity_) {
    std::memcpy(buffer_.get(), lines + (count - capacity_) * line_bytes_, capacity_ * line_bytes_);
    return;
  }
  // With capacity 4 and 1 new line, 3 lines move to the front; the ranges overlap, hence memmove.
  const std::uint64_t kept = (capacity_ - count) * line_bytes_;
  std::memmove(buffer_.get(), buffer_.get() + count * line_bytes_, kept);
  std::memcpy(buffer_.get() + kept, lines, count * line_bytes_);
}

}  // namespace oemdriver::imageproc
