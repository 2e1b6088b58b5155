// A job's transfer buffer. In one-sheet jobs every sheet is a job of its
// own; a fresh buffer of this size is mapped by the allocator, its pages
// made anew (in large pages, mapped in at once, as the first blocks would
// fault them in one by one) and unmapped at the job's end, on the device's
// side of the road.
// So the freed buffer is kept for the next job: at most one, the largest a
// job asked for, until the library ends or the pipes' kept blocks go back
// for idleness (pipe_block.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/memory/large_pages.h"

namespace oem {

class TransferBuffer {
 public:
  TransferBuffer() = default;
  // At least `size` bytes, the kept buffer when it is large enough; throws
  // std::bad_alloc. Its bytes are undefined.
  explicit TransferBuffer(std::size_t size);
  // Gives the bytes back to the shelf (a smaller kept one goes).
  ~TransferBuffer();
  TransferBuffer(TransferBuffer&&) noexcept = default;
  TransferBuffer& operator=(TransferBuffer&&) noexcept = default;

  std::uint8_t* get() const { return bytes_.get(); }
  std::size_t size() const { return size_; }

 private:
  platform::LargeBytes bytes_;
  std::size_t size_ = 0;
};

// Frees the kept buffer (the library's end); its size, 0 when none was kept.
std::size_t ReleaseKeptTransferBuffer();
std::size_t KeptTransferBufferSize();

}  // namespace oem
