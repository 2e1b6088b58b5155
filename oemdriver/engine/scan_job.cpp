// ScanJob (see scan_job.h).
#include "oemdriver/engine/scan_job.h"

#include "oemdriver/debuglog/debug_log.h"

namespace oem {

namespace {

bool HasStageList(const std::unique_ptr<oemdriver::imageproc::ImageProcessStageList>& list) {
  return list != nullptr && list->StageCount() > 0;
}

}  // namespace

ScanJob::ScanJob(JobDescription description) : description_(std::move(description)) {
  // Binds to the member, because the parameter has been moved from and no longer holds the lists.
  const JobDescription& d = description_;
  flags_ = ComputeJobFlags(d.io_window, d.app_window, d.model);
  // The derivation runs in dependency order: the batch limits need TwoSides from the flags, and
  // the sizes below need the flags, the limits and stages_. Moving one of these steps up would
  // feed it default values.
  batch_ = ComputeBatchLimits(d.batch, flags_.TwoSides);
  LogBatchLimits();
  // Either side's list starts the stage thread: a rear-only list is not skipped.
  stages_ = HasStageList(d.front_list) || (flags_.TwoSides && HasStageList(d.rear_list));
  sizes_ = ComputeJobSizes(d.io_window, d.app_window, flags_, d.model, batch_, stages_);
  if (d.app_window.EnableBatchScan != 0 && !flags_.OpenLength) {
    // A demultiplexed job counts both sides, so 4 cached pages are logged as 8.
    DebugPrint(1, " BatchScan - BatchScanCachePage = %d", batch_.cache_pages * (flags_.DemuxSides ? 2 : 1));
  }
  const std::int64_t memory_limit =
      d.memory_limit ? d.memory_limit(batch_) : PipeMemoryLimit(batch_.memory_divider, batch_.disk_mode_hard_limit);

  DebugPrint(1, "Allocate buffer size=%I64d", sizes_.TransferBufferSize());
  buffer_ = TransferBuffer(static_cast<std::size_t>(sizes_.TransferBufferSize()));
  for (int role = 0; role < kPipeRoleCount; ++role) {
    const PipeSize& size = sizes_.pipes[role];
    // A role outside the job's pipe set keeps a null pointer, which is why later users of a pipe
    // test it first.
    if (!size.present) continue;
    DebugPrint(1, "Allocate %s (size: %I64d-%I64d) ", PipeRoleName(static_cast<PipeRole>(role)), size.minimum,
               size.maximum);
    pipes_[role] = std::make_unique<DataPipe>(size.minimum, size.maximum, memory_limit);
  }
  if (batch_.maximum_cache_page != 0) pipes_[kFrontIoPipe]->SetMaximumPageCount(batch_.maximum_cache_page);
  // The caller's thread never waits for good on a job's thread or device.
  for (DataPipe* pipe : {FrontReadPipe(), RearReadPipe()}) {
    // With neither demultiplexer nor stages these are the IO pipes themselves, so the limit lands
    // on whichever pipe the reader drains. The rear one is null in a one-sided job.
    if (pipe != nullptr) pipe->SetReadWaitLimit(d.read_wait_ms);
  }
}

ScanJob::~ScanJob() { Stop(); }

void ScanJob::LogBatchLimits() const {
  DebugPrint(1, "BatchScan - PipeMemoryUsageDivider = %d", batch_.memory_divider);
  DebugPrint(1, "BatchScan - PipeDiskModeHardLimit = %d", static_cast<int>(batch_.disk_mode_hard_limit));
  DebugPrint(1, "BatchScan - BatchScanPageRange = %d ~ %d", batch_.page_range_low, batch_.cache_pages);
  DebugPrint(1, "BatchScan - BatchScanDisableThreshold = %d", static_cast<int>(batch_.disable_threshold));
}

DataPipe* ScanJob::FrontReadPipe() const {
  return pipes_[kFrontReadPipe] ? pipes_[kFrontReadPipe].get() : pipes_[kFrontIoPipe].get();
}

DataPipe* ScanJob::RearReadPipe() const {
  return pipes_[kRearReadPipe] ? pipes_[kRearReadPipe].get() : pipes_[kRearIoPipe].get();
}

bool ScanJob::CancelRequest() {
  // The mutex is not recursive: code that already holds EngineLock() must not call this or
  // SetCancelRequest.
  std::lock_guard lock(engine_lock_);
  return cancel_request_;
}

void ScanJob::SetCancelRequest(bool value) {
  std::lock_guard lock(engine_lock_);
  cancel_request_ = value;
}

ImageThreadContext ScanJob::StageContext() const {
  ImageThreadContext c;
  const bool demux = flags_.DemuxSides;
  // The stage thread sits last in the chain: behind the demultiplexer when there is one, otherwise
  // directly behind the IO pipes.
  c.front_in = demux ? Pipe(kFrontDemuxPipe) : Pipe(kFrontIoPipe);
  c.rear_in = demux ? Pipe(kRearDemuxPipe) : Pipe(kRearIoPipe);
  c.front_out = Pipe(kFrontReadPipe);
  c.rear_out = Pipe(kRearReadPipe);
  c.buffer = ImageArea();
  c.buffer_size = 4 * sizes_.buffer_unit;
  c.buffer_unit = sizes_.buffer_unit;
  c.front_list = description_.front_list.get();
  c.rear_list = description_.rear_list.get();
  c.two_sides = flags_.TwoSides;
  return c;
}

ImageThreadContext ScanJob::DemuxContext() const {
  ImageThreadContext c;
  // Both sides arrive interleaved in this one pipe, so rear_in stays unset.
  c.front_in = Pipe(kFrontIoPipe);
  c.front_out = stages_ ? Pipe(kFrontDemuxPipe) : Pipe(kFrontReadPipe);
  c.rear_out = stages_ ? Pipe(kRearDemuxPipe) : Pipe(kRearReadPipe);
  c.buffer = RearIoArea();
  // Four units fill the gap between the rear IO area and the image area. With a unit of 1000 bytes
  // this thread works in bytes 4000 to 7999 and the stage thread from 8000, so both can run at
  // once.
  c.buffer_size = 4 * sizes_.buffer_unit;
  c.buffer_unit = sizes_.buffer_unit;
  c.interleave_unit = description_.interleave_unit;
  c.duplex_mode = description_.model.duplex_type;
  c.open_length = flags_.OpenLength;
  c.swap_sides = description_.swap_sides;
  return c;
}

void ScanJob::StartThreads(IoThreadEntry io_thread) {
  // Captures this, so the job must outlive its threads; the destructor's Stop ensures that by
  // joining them.
  auto cancel = [this] { return CancelRequest(); };
  if (stages_) {
    ImageThreadContext c = StageContext();
    c.cancel_requested = cancel;
    // The context is copied into the thread because the local ends with this block. The pipes,
    // buffer and lists it points to stay owned by the job.
    image_thread_ = std::thread([c] { ImageProcessThread(c); });
  }
  if (flags_.DemuxSides) {
    DebugPrint(1, "Create DeMux thread");
    ImageThreadContext c = DemuxContext();
    c.cancel_requested = cancel;
    demux_thread_ = std::thread([c] { DeMuxThread(c); });
  }
  DebugPrint(1, "Create IO thread");
  io_thread_ = std::thread([this, io = std::move(io_thread)] {
    io(*this);
    // Whatever it posted stays readable; nobody waits for more.
    for (PipeRole role : {kFrontIoPipe, kRearIoPipe}) {
      if (DataPipe* pipe = Pipe(role)) pipe->FinishWriting();
    }
  });
}

void ScanJob::Stop() {
  // Set before the pipes close, so a thread woken by the closing already finds the request.
  SetCancelRequest(true);
  for (auto& pipe : pipes_) {
    if (pipe) pipe->Close();
  }
  for (std::thread* thread : {&io_thread_, &demux_thread_, &image_thread_}) {
    // Joined threads are no longer joinable, so the destructor can run Stop again after an
    // explicit call, or after StartThreads threw halfway.
    if (thread->joinable()) thread->join();
  }
}

}  // namespace oem
