// DataPipe (see data_pipe.h). Counters change under the lock; the bytes are
// copied outside it, so reader and writer copy at the same time.
#include "oemdriver/pipes/data_pipe.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "oemdriver/debuglog/debug_log.h"

namespace oem {

namespace {

// Moves bytes from one writer thread to one reader thread through a bounded ring of memory blocks
// or a wrapping spill file, chosen at construction. Write and Read each reserve their range under
// the mutex, copy with it released, then lock again to publish the new counts and wake the other
// side. Free and data sizes add up to the total whenever the lock is free. The first failure
// sticks and makes later transfers fail. Page counts come from the callers and serve only the
// usage checks and waits.
constexpr std::uint32_t kPipeLogLevel = 2;
constexpr StatusPair kDiskFull{186, 186};
constexpr StatusPair kAllocateFailed{127, static_cast<std::int32_t>(kErrorAllocateMemory)};
constexpr StatusPair kReadTimedOut{173, 173};

bool PipeLogOn() { return DebugLevel() >= kPipeLogLevel; }

}  // namespace

DataPipe::DataPipe(std::int64_t minimum, std::int64_t maximum, std::int64_t memory_limit)
    : memory_limit_(memory_limit) {
  requested_size_ = minimum;
  // Both limits are rounded before they are compared, and a smaller maximum is raised: 8 MiB and 2
  // MiB give 8 MiB for both. requested_size_ keeps the minimum as it was passed.
  maximum_allocate_size_ = RoundPipeSize(maximum);
  minimize_allocate_size_ = RoundPipeSize(minimum);
  if (maximum_allocate_size_ < minimize_allocate_size_) maximum_allocate_size_ = minimize_allocate_size_;
  DebugPrint(kPipeLogLevel, "Pipe = %p Allocate size = %I64d ~ %I64d", static_cast<void*>(this), minimum, maximum);
  ResetPipe();
}

DataPipe::~DataPipe() = default;

// Takes no lock, as the constructor calls it before another thread can use the pipe. Afterwards
// exactly one of ring_ and spill_ is set, and the transfers test ring_ to tell the modes apart.
void DataPipe::ResetPipe() {
  current_page_count_ = 0;
  ring_.reset();
  spill_.reset();
  if (minimize_allocate_size_ > memory_limit_) {
    // In file mode minimum, maximum and total are all equal, so the total stays fixed and the
    // offsets can wrap at it.
    minimize_allocate_size_ = maximum_allocate_size_;
    spill_ = std::make_unique<SpillFile>(maximum_allocate_size_);
    total_buffer_size_ = maximum_allocate_size_;
  } else {
    // This branch has a minimum within the limit, so the cap cannot push the maximum below the
    // minimum.
    maximum_allocate_size_ = std::min(maximum_allocate_size_, memory_limit_);
    std::int64_t blocks = std::max<std::int64_t>(2, minimize_allocate_size_ / kPipeBlockSize);
    // The room is counted here; its blocks are taken as the writer reaches them.
    ring_ = std::make_unique<MemoryRing>();
    total_buffer_size_ = blocks * kPipeBlockSize;
  }
  free_size_ = total_buffer_size_;
  data_size_ = 0;
  file_read_offset_ = file_write_offset_ = 0;
  DebugPrint(kPipeLogLevel, "Pipe = %p Reset Total = %I64d Free = %I64d Data = %I64d", static_cast<void*>(this),
             total_buffer_size_, free_size_, data_size_);
}

// Rejects transfers that no amount of waiting could satisfy. A memory pipe may still grow to its
// maximum, but its total can also lie above that, through the floor of two blocks or
// EnlargeBuffer, so the larger one counts.
bool DataPipe::Fits(std::int64_t count) const {
  return count <= std::max(total_buffer_size_, spill_ ? total_buffer_size_ : maximum_allocate_size_);
}

// The caller must hold mutex_. Only the first failure is kept, so a later one cannot hide the
// cause.
void DataPipe::Fail(StatusPair failure) {
  if (failure_ == StatusPair{}) failure_ = failure;
}

// The caller holds the lock. With one block free and a write of three blocks, two are added if the
// maximum allows; total and free rise together, so the data size stays right.
void DataPipe::GrowFor(std::int64_t count) {
  if (!ring_) return;
  while (total_buffer_size_ < maximum_allocate_size_ && count > free_size_) {
    if (!ring_->AddBlock()) return;
    total_buffer_size_ += kPipeBlockSize;
    free_size_ += kPipeBlockSize;
    if (PipeLogOn()) {
      DebugPrint(kPipeLogLevel, "Pipe = %p Write graw size Total = %I64d Free = %I64d Data = %I64d",
                 static_cast<void*>(this), total_buffer_size_, free_size_, data_size_);
    }
  }
}

// With a total of 32 MiB, an offset of 30 MiB and a count of 4 MiB, it returns 30 MiB and leaves
// the offset at 2 MiB.
std::int64_t DataPipe::AdvanceFile(std::int64_t& offset, std::uint32_t count) const {
  std::int64_t start = offset;
  offset = (offset + count) % total_buffer_size_;
  return start;
}

// Runs without the lock, which is taken only to record a failure; the total it reads does not
// change in file mode. A range past the end is split: 4 MiB from 30 MiB in a 32 MiB file puts 2
// MiB at the end and 2 MiB at offset 0.
bool DataPipe::FileWrite(std::int64_t start, std::uint32_t count, const std::uint8_t* source) {
  std::size_t first = static_cast<std::size_t>(std::min<std::int64_t>(count, total_buffer_size_ - start));
  int error = spill_->WriteAt(start, source, first);
  if (error == 0 && first < count) error = spill_->WriteAt(0, source + first, count - first);
  if (error == 0) return true;
  DebugPrint(1, "Pipe = %p file Write error %d", static_cast<void*>(this), error);
  std::lock_guard lock(mutex_);
  Fail(error == ENOSPC || error == EDQUOT ? kDiskFull : kAllocateFailed);
  return false;
}

bool DataPipe::FileRead(std::int64_t start, std::uint32_t count, std::uint8_t* destination) {
  std::size_t first = static_cast<std::size_t>(std::min<std::int64_t>(count, total_buffer_size_ - start));
  int error = spill_->ReadAt(start, destination, first);
  if (error == 0 && first < count) error = spill_->ReadAt(0, destination + first, count - first);
  if (error == 0) return true;
  DebugPrint(1, "Pipe = %p file Read error %d", static_cast<void*>(this), error);
  std::lock_guard lock(mutex_);
  Fail(kAllocateFailed);
  return false;
}

// Only one thread may write: write_pieces_ is used outside the lock, and free_size_ drops only
// after the copy, so a second writer would count the same room again.
bool DataPipe::Write(std::uint32_t count, const void* source) {
  if (count == 0) return true;
  std::int64_t file_start = 0;
  {
    std::unique_lock lock(mutex_);
    if (closed_ || failure_ != StatusPair{}) return false;
    // Growing comes before waiting, so a memory pipe below its maximum takes more blocks before it
    // holds the writer back.
    GrowFor(count);
    if (!Fits(count)) {
      DebugPrint(1, "Pipe = %p Write of %u bytes can never fit in %I64d", static_cast<void*>(this), count,
                 total_buffer_size_);
      Fail(kAllocateFailed);
      return false;
    }
    if (count > free_size_) {
      if (PipeLogOn()) DebugPrint(kPipeLogLevel, "Pipe = %p Need to wait free for size = %u", static_cast<void*>(this), count);
      write_ready_.wait(lock, [&] { return closed_ || failure_ != StatusPair{} || count <= free_size_; });
      if (closed_ || failure_ != StatusPair{}) return false;
    }
    if (ring_) {
      // Counted room may not have its block yet, so planning can still run out of memory. The ring
      // may then be left partly advanced, which does no harm as the recorded failure stops later
      // transfers.
      try {
        ring_->PlanWrite(count, write_pieces_);
      } catch (const std::bad_alloc&) {
        Fail(kAllocateFailed);
        return false;
      }
    } else {
      file_start = AdvanceFile(file_write_offset_, count);
    }
  }
  const auto* bytes = static_cast<const std::uint8_t*>(source);
  if (ring_) {
    for (const PipePiece& piece : write_pieces_) {
      std::memcpy(piece.data, bytes, piece.length);
      bytes += piece.length;
    }
  } else if (!FileWrite(file_start, count, bytes)) {
    // A reader waiting for these bytes has to wake and see the failure.
    read_ready_.notify_all();
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    // Counted only now that the bytes are in place; any earlier, the reader could take a range
    // still being copied.
    data_size_ += count;
    free_size_ -= count;
  }
  read_ready_.notify_all();
  return true;
}

bool DataPipe::Read(std::uint32_t count, void* destination) {
  if (count == 0) return true;
  std::int64_t file_start = 0;
  {
    std::unique_lock lock(mutex_);
    if (closed_ || failure_ != StatusPair{}) return false;
    if (!Fits(count)) {
      DebugPrint(1, "Pipe = %p Read of %u bytes can never fit in %I64d", static_cast<void*>(this), count,
                 total_buffer_size_);
      Fail(kAllocateFailed);
      return false;
    }
    // The end of writing also ends the wait, even with too few bytes there.
    auto ready = [&] { return closed_ || writer_done_ || failure_ != StatusPair{} || count <= data_size_; };
    if (read_wait_ms_ == 0) {
      read_ready_.wait(lock, ready);
    } else {
      // The limit runs from the last byte that arrived: a slow writer is
      // waited for, a stalled one is not.
      for (std::int64_t seen = data_size_; !read_ready_.wait_for(lock, std::chrono::milliseconds(read_wait_ms_), ready);
           seen = data_size_) {
        // Bytes came in during this interval, so a full new one starts. With a limit of 1000 ms
        // and a last byte at 200 ms, the read gives up at 2000 ms.
        if (data_size_ != seen) continue;
        DebugPrint(1, "Pipe = %p Read of %u bytes: no data for %u ms", static_cast<void*>(this), count, read_wait_ms_);
        Fail(kReadTimedOut);
        write_ready_.notify_all();
        return false;
      }
    }
    // A short read takes nothing and records no failure: with 100 bytes left after FinishWriting,
    // a read of 150 fails and a read of 100 still succeeds.
    if (count > data_size_ || closed_) return false;
    if (ring_) {
      // The ring keeps its read position until CommitRead, while the file offset moves on at once,
      // even when the bytes are dropped.
      ring_->PlanRead(count, read_pieces_);
    } else {
      file_start = AdvanceFile(file_read_offset_, count);
    }
  }
  auto* bytes = static_cast<std::uint8_t*>(destination);
  if (ring_) {
    if (bytes != nullptr) {
      for (const PipePiece& piece : read_pieces_) {
        std::memcpy(bytes, piece.data, piece.length);
        bytes += piece.length;
      }
    }
  } else if (bytes != nullptr && !FileRead(file_start, count, bytes)) {
    write_ready_.notify_all();
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    // Blocks go back to the writer only after the copy, and under the lock because PlanWrite takes
    // from the same spare list.
    if (ring_) ring_->CommitRead();
    data_size_ -= count;
    free_size_ += count;
  }
  write_ready_.notify_all();
  return true;
}

bool DataPipe::WaitFree(std::int64_t size) {
  if (PipeLogOn()) DebugPrint(kPipeLogLevel, "Pipe = %p WaitFree ==> size = %I64d", static_cast<void*>(this), size);
  std::unique_lock lock(mutex_);
  if (size != 0 && size > free_size_) {
    write_ready_.wait(lock, [&] { return closed_ || size <= free_size_; });
  }
  return !closed_;
}

bool DataPipe::WaitFreeAndPageCount(std::int64_t size, std::uint32_t page) {
  if (PipeLogOn()) {
    DebugPrint(kPipeLogLevel, "Pipe = %p WaitFreeAndPageCount ==> size = %I64d page = %d", static_cast<void*>(this),
               size, page);
  }
  std::unique_lock lock(mutex_);
  if (size != 0 && size > free_size_ && current_page_count_ > page) {
    write_ready_.wait(lock, [&] { return closed_ || (size <= free_size_ && current_page_count_ <= page); });
  }
  return !closed_;
}

bool DataPipe::IsHighUsage() {
  std::lock_guard lock(mutex_);
  // Free room plus the growth still possible is held against the minimum. With minimum 8, maximum
  // 32 and total 32 MiB, 6 MiB free is high; at a total of 8 MiB, 2 MiB free is not, since 2 + 24
  // = 26. In file mode a single held byte is enough.
  bool high = free_size_ + maximum_allocate_size_ - total_buffer_size_ < minimize_allocate_size_ ||
              (maximum_page_count_ != 0 && current_page_count_ >= maximum_page_count_);
  if (PipeLogOn()) DebugPrint(kPipeLogLevel, "Pipe = %p <== IsHighUsage ret = %d", static_cast<void*>(this), high ? 1 : 0);
  return high;
}

bool DataPipe::WaitLowUsage() {
  std::int64_t low = 0;
  bool page_limit = false;
  {
    std::lock_guard lock(mutex_);
    // With minimum 8, maximum 32 and total 32 MiB the mark is 24 MiB free. The total caps it
    // because free room cannot exceed the total; at a total of 8 MiB the pipe must be empty.
    low = std::min(std::max(maximum_allocate_size_ - minimize_allocate_size_, minimize_allocate_size_), total_buffer_size_);
    page_limit = maximum_page_count_ != 0 && current_page_count_ >= maximum_page_count_;
  }
  if (PipeLogOn()) DebugPrint(kPipeLogLevel, "Pipe=%p Low size = %I64d ", static_cast<void*>(this), low);
  if (low == 0) return IsClosed() ? false : true;
  // The lock is released by now, as both waits take the same non-recursive mutex.
  return page_limit ? WaitFreeAndPageCount(low, 1) : WaitFree(low);
}

// Looks at present room only; a Write of the same size might still grow a memory pipe.
bool DataPipe::IsBufferFull(std::int64_t count) {
  std::lock_guard lock(mutex_);
  return free_size_ < count;
}

bool DataPipe::EnlargeBuffer() {
  std::lock_guard lock(mutex_);
  bool grown = ring_ != nullptr && ring_->AddBlock();
  if (grown) {
    total_buffer_size_ += kPipeBlockSize;
    free_size_ += kPipeBlockSize;
  }
  DebugPrint(kPipeLogLevel, "Pipe=%p  <==Enlarge buffer ret=%d", static_cast<void*>(this), grown ? 1 : 0);
  return grown;
}

void DataPipe::SetMaximumPageCount(std::uint32_t pages) {
  std::lock_guard lock(mutex_);
  maximum_page_count_ = pages;
}

void DataPipe::IncreasePageCount() {
  // Nobody is notified, since a higher page count cannot satisfy a wait.
  std::lock_guard lock(mutex_);
  ++current_page_count_;
  DebugPrint(kPipeLogLevel, "Pipe = %p IncreasePageCount after = %d", static_cast<void*>(this), current_page_count_);
}

void DataPipe::DecreasePageCount() {
  {
    std::lock_guard lock(mutex_);
    // The count is unsigned, so going below zero would wrap to a huge number of pages.
    if (current_page_count_ > 0) --current_page_count_;
    DebugPrint(kPipeLogLevel, "Pipe = %p DecreasePageCount after = %d", static_cast<void*>(this), current_page_count_);
  }
  write_ready_.notify_all();
}

void DataPipe::Close() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so that a thread between its check and its sleep cannot miss the wake-up.
    // Bytes still in the pipe can no longer be read.
    closed_ = true;
  }
  read_ready_.notify_all();
  write_ready_.notify_all();
}

void DataPipe::SetReadWaitLimit(std::uint32_t ms) {
  std::lock_guard lock(mutex_);
  // A Read already waiting without a limit does not pick this up, as it chose its kind of wait on
  // entry.
  read_wait_ms_ = ms;
}

void DataPipe::FinishWriting() {
  {
    std::lock_guard lock(mutex_);
    writer_done_ = true;
  }
  // Only the reader's wait looks at writer_done_.
  read_ready_.notify_all();
}

bool DataPipe::IsClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

StatusPair DataPipe::Failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

std::int64_t DataPipe::TotalBufferSize() const {
  // The value is a snapshot; the other thread may change it as soon as the lock is released.
  std::lock_guard lock(mutex_);
  return total_buffer_size_;
}

std::int64_t DataPipe::FreeSize() const {
  std::lock_guard lock(mutex_);
  return free_size_;
}

std::int64_t DataPipe::DataSize() const {
  std::lock_guard lock(mutex_);
  return data_size_;
}

std::uint32_t DataPipe::CurrentPageCount() const {
  std::lock_guard lock(mutex_);
  return current_page_count_;
}

}  // namespace oem
