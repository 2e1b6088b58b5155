// One running scan job: its transfer buffer, its pipes, its stage lists and
// the threads that join them. Created by the engine when a job starts,
// destroyed when it ends; the threads are always joined before anything they
// use is freed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "oemdriver/engine/image_threads.h"
#include "oemdriver/engine/job_sizing.h"
#include "oemdriver/engine/transfer_buffer.h"
#include "oemdriver/imageproc/image_process_stage_list.h"
#include "oemdriver/pipes/data_pipe.h"

namespace oem {

class ScanJob;

// The body of the job's IO thread: it talks to the scanner and writes the
// job's packets into the front IO pipe (and the rear IO pipe for two IO
// streams), ending after it posted the release-unit packet with `last` set.
// Tests put a scripted packet producer here.
using IoThreadEntry = std::function<void(ScanJob&)>;

// Everything decided before the job's buffers exist.
struct JobDescription {
  JobWindow io_window;   // derived by the model
  JobWindow app_window;  // as the application set it
  JobModelInfo model;
  BatchScanLimitsInput batch;
  // Each side's stage list; null or empty: no processing on that side.
  std::unique_ptr<oemdriver::imageproc::ImageProcessStageList> front_list;
  std::unique_ptr<oemdriver::imageproc::ImageProcessStageList> rear_list;
  std::uint32_t interleave_unit = 0;  // demultiplexing: bytes of one side per piece
  bool swap_sides = false;            // INQUIRY byte 158 bit 0
  // Pipe memory limit; null: a share of the available memory.
  std::function<std::int64_t(const BatchLimits&)> memory_limit;
  // Longest wait of the reader for the next bytes (0: no limit).
  std::uint32_t read_wait_ms = 0;
};

class ScanJob {
 public:
  // Computes flags and sizes and allocates the buffer and pipes; throws
  // std::bad_alloc or PipeStorageError.
  explicit ScanJob(JobDescription description);
  // Ends the job (see Stop).
  ~ScanJob();
  ScanJob(const ScanJob&) = delete;
  ScanJob& operator=(const ScanJob&) = delete;

  // Starts the image thread (when either side has stages), the
  // demultiplexer (duplex modes 1-3), then the IO thread. Throws
  // std::system_error when a thread cannot start.
  void StartThreads(IoThreadEntry io_thread);
  // Cancels the job, closes every pipe so that no thread stays blocked on
  // one, and joins the IO thread, the demultiplexer and the image thread in
  // that order. After a job whose last release unit was consumed the threads
  // have ended already.
  void Stop();
  bool IoThreadStarted() const { return io_thread_.joinable(); }

  const JobFlags& Flags() const { return flags_; }
  const JobSizes& Sizes() const { return sizes_; }
  const BatchLimits& Batch() const { return batch_; }
  const JobDescription& Description() const { return description_; }
  bool HasStages() const { return stages_; }

  // Null for a pipe the job's set does not have.
  DataPipe* Pipe(PipeRole role) const { return pipes_[role].get(); }
  // The pipes the reader drains: the read pipes, or the IO pipes themselves
  // when no thread sits between.
  DataPipe* FrontReadPipe() const;
  DataPipe* RearReadPipe() const;

  std::uint8_t* FrontIoArea() const { return buffer_.get() + sizes_.FrontIoArea(); }
  std::uint8_t* RearIoArea() const { return buffer_.get() + sizes_.RearIoArea(); }
  std::uint8_t* ImageArea() const { return buffer_.get() + sizes_.ImageArea(); }

  // EngineLock guards the cancel request and the IO thread's end-of-page
  // decision against the exported calls.
  std::mutex& EngineLock() { return engine_lock_; }
  bool CancelRequest();
  void SetCancelRequest(bool value);

 private:
  void LogBatchLimits() const;
  ImageThreadContext StageContext() const;
  ImageThreadContext DemuxContext() const;

  JobDescription description_;
  JobFlags flags_;
  BatchLimits batch_;
  JobSizes sizes_;
  bool stages_ = false;
  std::mutex engine_lock_;
  bool cancel_request_ = false;
  TransferBuffer buffer_;
  std::unique_ptr<DataPipe> pipes_[kPipeRoleCount];
  // Declared last: joined before the buffer and pipes go.
  std::thread image_thread_;
  std::thread demux_thread_;
  std::thread io_thread_;
};

}  // namespace oem
