// DataPipe: the byte pipe between two threads of a scan job. One thread
// writes, one reads; blocks live in memory (growing up to a maximum) or, when
// the job needs more than the pipe may take in memory, in a spill file. It
// also counts the complete pages it holds so that the writer can be held back.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "oemdriver/pipes/memory_ring.h"
#include "oemdriver/pipes/pipe_sizes.h"
#include "oemdriver/pipes/spill_file.h"
#include "oemdriver/status/status_codes.h"

namespace oem {

class DataPipe {
 public:
  // Sizes are rounded to 2 MiB units; a rounded minimum above
  // `memory_limit` puts the pipe in a spill file of the rounded maximum.
  // Throws std::bad_alloc or PipeStorageError.
  DataPipe(std::int64_t minimum, std::int64_t maximum, std::int64_t memory_limit);
  ~DataPipe();
  DataPipe(const DataPipe&) = delete;
  DataPipe& operator=(const DataPipe&) = delete;

  // Appends `count` bytes, waiting for room. False when the pipe was closed,
  // when `count` can never fit, or when the spill file failed (Failure()).
  bool Write(std::uint32_t count, const void* source);
  // Takes the next `count` bytes (a null destination drops them), waiting
  // until they are there. False as Write.
  bool Read(std::uint32_t count, void* destination);

  // Wait until `size` bytes are free (and, for the second, until no more
  // than `page` pages are held). False when the pipe was closed.
  bool WaitFree(std::int64_t size);
  bool WaitFreeAndPageCount(std::int64_t size, std::uint32_t page);
  // True when the pipe is near its limit of bytes or pages.
  bool IsHighUsage();
  // Waits until usage is back at the low mark.
  bool WaitLowUsage();
  bool IsBufferFull(std::int64_t count);
  // One more block for a memory pipe, past the maximum if need be; false
  // on a spill file (which cannot grow) or when memory runs out.
  bool EnlargeBuffer();

  void SetMaximumPageCount(std::uint32_t pages);
  void IncreasePageCount();
  void DecreasePageCount();

  // Wakes every wait and fails every later Read and Write: the job's end
  // uses it so that no thread stays blocked on a pipe nobody serves.
  void Close();
  bool IsClosed() const;
  // The writer is gone: the reader may still take what is there, then its
  // reads fail instead of waiting for bytes that will never come.
  void FinishWriting();
  // A reader that sees no new byte for `ms` milliseconds (0: no limit)
  // gives up: the pipe fails with (173, 173), and every later Read and
  // Write fails at once, so the writer stops too.
  void SetReadWaitLimit(std::uint32_t ms);
  // (186, 186) after a full disk, (127, 2006) after another storage failure
  // or a transfer larger than the pipe, (173, 173) after a read waited past
  // its limit; (0, 0) otherwise.
  StatusPair Failure() const;

  std::int64_t TotalBufferSize() const;
  std::int64_t FreeSize() const;
  std::int64_t DataSize() const;
  std::int64_t RequestedSize() const { return requested_size_; }
  std::int64_t MaximumAllocateSize() const { return maximum_allocate_size_; }
  std::int64_t MinimizeAllocateSize() const { return minimize_allocate_size_; }
  std::int64_t MemoryLimit() const { return memory_limit_; }
  bool FileMode() const { return spill_ != nullptr; }
  std::uint32_t CurrentPageCount() const;
  // The spill file's private folder (empty in memory mode).
  std::string SpillFolder() const { return spill_ ? spill_->Folder() : std::string(); }

 private:
  void ResetPipe();
  bool Fits(std::int64_t count) const;
  void GrowFor(std::int64_t count);
  // Advances a file offset by `count` around the file; returns the start.
  std::int64_t AdvanceFile(std::int64_t& offset, std::uint32_t count) const;
  bool FileWrite(std::int64_t start, std::uint32_t count, const std::uint8_t* source);
  bool FileRead(std::int64_t start, std::uint32_t count, std::uint8_t* destination);
  void Fail(StatusPair failure);

  mutable std::mutex mutex_;
  std::condition_variable read_ready_;
  std::condition_variable write_ready_;

  std::int64_t requested_size_ = 0;
  std::int64_t maximum_allocate_size_ = 0;
  std::int64_t minimize_allocate_size_ = 0;
  std::int64_t memory_limit_ = 0;
  std::int64_t total_buffer_size_ = 0;
  std::int64_t free_size_ = 0;
  std::int64_t data_size_ = 0;
  std::uint32_t maximum_page_count_ = 0;
  std::uint32_t current_page_count_ = 0;
  bool closed_ = false;
  bool writer_done_ = false;
  std::uint32_t read_wait_ms_ = 0;
  StatusPair failure_;

  std::unique_ptr<MemoryRing> ring_;
  std::unique_ptr<SpillFile> spill_;
  std::int64_t file_read_offset_ = 0;
  std::int64_t file_write_offset_ = 0;
  // Each side's plan, touched only by that side.
  std::vector<PipePiece> write_pieces_;
  std::vector<PipePiece> read_pieces_;
};

}  // namespace oem
