// The job and page engine (see scan_engine.h).
#include "oemdriver/engine/scan_engine.h"

#include <cstring>
#include <optional>
#include <system_error>

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/pipes/pipe_block.h"
#include "oemdriver/pipes/spill_file.h"

namespace oem {

namespace {

constexpr StatusPair kNoPaper{105, static_cast<std::int32_t>(kErrorNoPaper)};
constexpr StatusPair kParameterCheck{151, static_cast<std::int32_t>(kErrorParameterCheck)};
constexpr StatusPair kMemoryFailed{127, static_cast<std::int32_t>(kErrorAllocateMemory)};
constexpr StatusPair kDiskFull{186, 186};
constexpr StatusPair kSystemError{250, static_cast<std::int32_t>(kErrorSystem)};
// The last resort of EndFrontPage, when the stream ended and neither a packet nor the pipe gave a
// reason.
constexpr StatusPair kLostStream{123, static_cast<std::int32_t>(kErrorUnknown)};
// A job asked to feed no further sheet ends before its first as a cancel.
constexpr StatusPair kFeedStopped{159, 2010};
constexpr StatusPair kMultifeed{187, 3101};
constexpr StatusPair kSkew{253, 2033};

// The methods for which StartJob insists on paper in the feeder; with any other it starts without
// looking.
bool IsAdfMethod(std::uint8_t method) { return method == 1 || method == 4 || method == 5; }
bool HasPaper(std::uint8_t adf_status) { return (adf_status & 1) != 0; }
StatusPair PacketStatus(const PacketHeader& h) {
  return {static_cast<std::int32_t>(h.status), static_cast<std::int32_t>(h.dwStatusLong)};
}
MessagePair PacketMessage(const PacketHeader& h) {
  return {static_cast<std::int32_t>(h.message), static_cast<std::int32_t>(h.dwMessageStatusLong)};
}

}  // namespace

ScanEngine::ScanEngine(JobDevice& device, PageReader* reader)
    : device_(device), reader_(reader != nullptr ? *reader : own_reader_) {
  // Two bytes of 0xFF mark a free slot, which is what AddSkewAngle searches for.
  skew_angles_.fill(0xFF);
}

ScanEngine::~ScanEngine() {
  // device_held_ covers a start that failed after the device was taken and was not followed by
  // EndJob. The device must outlive the engine for this call.
  if (job_ || device_held_) EndJob();
}

// Only clears the skew angles. The device and the threads are taken up by the first StartScan.
int ScanEngine::StartScanJob() {
  std::lock_guard lock(skew_mutex_);
  skew_angles_.fill(0xFF);
  DebugPrint(1, "<= StartScanJob ret = %i", 1);
  return 1;
}

std::array<std::uint8_t, kSkewAngleBufferSize> ScanEngine::SkewAngles() {
  std::lock_guard lock(skew_mutex_);
  return skew_angles_;
}

bool ScanEngine::AddSkewAngle(std::uint16_t angle) {
  std::lock_guard lock(skew_mutex_);
  for (std::size_t i = 0; i + 1 < skew_angles_.size(); i += 2) {
    if (skew_angles_[i] == 0xFF && skew_angles_[i + 1] == 0xFF) {
      // The high byte goes first: 0x0123 is stored as 01 23. When no free pair is left the angle
      // is dropped and the result is false.
      skew_angles_[i] = static_cast<std::uint8_t>(angle >> 8);
      skew_angles_[i + 1] = static_cast<std::uint8_t>(angle);
      return true;
    }
  }
  return false;
}

int ScanEngine::EndScanJob() {
  int result = 1;
  // A job started without a page (the background raster) ends here too.
  if (ap_job_working_ || job_) {
    DebugPrint(1, "EndScanJob have job stop");
    // A job that already has an error keeps it and is not cancelled. After a cancel, StopScan
    // below ends the job along with the page, since each path of EndPage then clears
    // ap_job_working_.
    if (status_.error_code == 0) DoCancel();
    if (!ap_job_working_) {
      // No page is open here, so there is nothing for StopScan to end and the job is ended
      // directly.
      result = EndJob() ? 1 : 0;
    } else {
      result = StopScan();
    }
  }
  DebugPrint(1, "<= EndScanJob ret = %i", result);
  return result;
}

int ScanEngine::StartScan() {
  DebugPrint(1, "Thread Scanning = %d, APjobWorking = %d", thread_scanning_.load() ? 1 : 0,
             ap_job_working_.load() ? 1 : 0);
  // Only the first page starts the job. Later pages find the flag still set by the previous page
  // end and join the running one.
  if (!ap_job_working_) {
    if (!StartJob()) {
      // StartJob releases nothing itself when it fails; this gives back the device and any job
      // already made, and keeps status_ for the caller.
      EndJob();
      page_counter_ = 0;
      return 0;
    }
  }
  StartPage();
  // Counts sides, not sheets: the rear page of a duplex sheet gets its own number, and
  // ApplyPageLimits relies on that.
  ++page_counter_;
  DebugPrint(1, "Page %d", page_counter_.load());
  return 1;
}

int ScanEngine::StopScan() {
  stop_scan_fails_ = false;
  if (!ap_job_working_) {
    DebugPrint(1, "Not in scanning state do nothing");
    return 1;
  }
  bool page_ok = EndPage();
  DebugPrint(1, "Page %d end", page_counter_.load());
  int result = page_ok ? 1 : 0;
  // EndPage clears the flag when no page is to follow, so the last StopScan also ends the job and
  // its result includes the job's.
  if (!ap_job_working_) {
    bool job_ok = EndJob();
    result = page_ok && job_ok ? 1 : 0;
  }
  // Lets the call return 0 although page and job ended well, so that the caller looks at the
  // message, as after a multi-feed.
  if (stop_scan_fails_) result = 0;
  return result;
}

int ScanEngine::DoCancel() {
  DebugPrint(1, "=> DoCancel");
  // Any running job can be cancelled, also one without a page yet.
  std::lock_guard lock(job_mutex_);
  // The mutex keeps EndJob from freeing the job between this test and the call. Only a request is
  // set here; the page end reads it and drains the pipes.
  if (job_ && (page_counter_ != 0 || ap_job_working_ || thread_scanning_)) job_->SetCancelRequest(true);
  DebugPrint(1, "<= DoCancel ");
  return 1;
}

int ScanEngine::GetADFStatus(std::uint8_t* status) {
  if (status == nullptr) {
    status_ = kParameterCheck;
    return 0;
  }
  // During a job the device is not asked again; the caller gets the status left by the start or by
  // the last page end.
  if (job_ || ap_job_working_) {
    *status = last_adf_status_;
    DebugPrint(1, "Job is working, return last status = %x", last_adf_status_);
    return 1;
  }
  // Cleared first, so that a failed check does not leave an older status behind.
  last_adf_status_ = 0;
  StatusPair failure;
  if (!device_.MediaCheck(last_adf_status_, failure)) {
    status_ = failure;
    return 0;
  }
  *status = last_adf_status_;
  DebugPrint(1, "Return status = %x", last_adf_status_);
  return 1;
}

// Records the pair but frees nothing. A held device and a job already made wait for EndJob, which
// the caller must run after a false return.
bool ScanEngine::FailStart(StatusPair pair) {
  status_ = pair;
  thread_scanning_ = false;
  DebugPrint(1, "<= StartJob ret = %d", 0);
  return false;
}

bool ScanEngine::StartJob() {
  DebugPrint(1, "=> StartJob");
  if (thread_scanning_) return true;
  StatusPair failure;
  if (!device_.BeginJob(failure)) return FailStart(failure);
  // From here on EndJob has a device to give back, whichever step below fails.
  device_held_ = true;
  app_window_ = device_.StoredWindow();
  if (IsAdfMethod(app_window_.ScanMethod)) {
    if (!device_.MediaCheck(last_adf_status_, failure)) return FailStart(failure);
    if (!HasPaper(last_adf_status_)) {
      DebugPrint(1, "No paper in ADF");
      return FailStart(kNoPaper);
    }
    // Looked at last before the IO thread starts the pick: the job ends
    // here, the device given back by the caller's end of the job.
    if (device_.NoFurtherSheet()) {
      DebugPrint(1, "No further sheet is to be picked");
      return FailStart(kFeedStopped);
    }
  }
  if (!device_.EnsureLampReady(failure)) return FailStart(failure);

  JobDescription description;
  description.app_window = app_window_;
  if (!device_.DescribeJob(description, failure)) return FailStart(failure);
  page_counter_ = 0;
  // Cleared for the new job, because the page ends treat a non-empty status as a reason to stop
  // and would end it after its first page.
  status_ = {};
  message_ = {};
  saved_rear_adf_status_ = 0;
  forwarded_ = {};

  // Computed before the description is moved into the job; after that move the values are read
  // from job_.
  const JobFlags flags = ComputeJobFlags(description.io_window, description.app_window, description.model);
  if (flags.ContinuousScan && description.io_window.ScanMethod == 4 &&
      (flags.JpegMode || description.model.duplex_type == 4 || description.model.duplex_type == 5)) {
    return FailStart(kParameterCheck);
  }
  try {
    auto job = std::make_unique<ScanJob>(std::move(description));
    {
      // Another thread may be looking at job_ in DoCancel, so the pointer changes only under this
      // mutex.
      std::lock_guard lock(job_mutex_);
      job_ = std::move(job);
    }
    // A page estimate above 150000000000 bytes is treated like failed memory by using the handler
    // below. Continuous jobs are not held to this limit.
    if (!job_->Flags().ContinuousScan && job_->Sizes().page_size > kLargestPipe) throw std::bad_alloc();
    reader_.BeginJob(*job_);
    if (job_->Flags().ContinuousScan) {
      DebugPrint(1, "Continuous scan reset variables");
      reader_.ResetForContinuous(job_->FrontReadPipe(), job_->RearReadPipe(), last_adf_status_);
    }
    DebugPrint(1, "Reset background event");
    // Comes last, when the reader already knows the job and its pipes. An exception from the lines
    // above therefore finds no thread running.
    job_->StartThreads(device_.IoThread());
  } catch (const std::bad_alloc&) {
    DebugPrint(1, "memory allocation failed : %s", "out of memory");
    return FailStart(kMemoryFailed);
  } catch (const PipeStorageError& error) {
    DebugPrint(1, "memory allocation failed : %s", error.what());
    // Compares just the first nine characters, so text may follow the marker in the error message.
    if (std::strncmp(error.what(), "DISK_FULL", 9) == 0) {
      DebugPrint(1, "Maybe Disk full for allocation");
      return FailStart(kDiskFull);
    }
    return FailStart(kMemoryFailed);
  } catch (const std::system_error&) {
    return FailStart(kSystemError);
  }
  // The two flags part later: thread_scanning_ drops once the last release unit is taken, while
  // ap_job_working_ stays set as long as a page, such as a pending rear one, is still to be
  // fetched.
  thread_scanning_ = true;
  ap_job_working_ = thread_scanning_.load();
  DebugPrint(1, "<= StartJob ret = %d", 1);
  return true;
}

void ScanEngine::StartPage() {
  DebugPrint(1, "=> StartPage");
  if (job_ && job_->Flags().ContinuousScan) {
    // The reader was set up once in StartJob and keeps its position from page to page.
    DebugPrint(1, "Start Page Do nothing in continous mode");
  } else if (rear_page_pending_) {
    DebugPrint(1, "StartPage rear page do nothing");
    // The sheet was already scanned with its front page. Neither the cancel request nor forwarded_
    // is reset here, because EndRearPage still needs what the front page left in them.
    reader_.StartRearPage(job_->RearReadPipe(), saved_rear_adf_status_);
  } else {
    DebugPrint(1, "StartPage (1) Reset variable");
    if (job_) {
      reader_.StartFrontPage(job_->FrontReadPipe(), job_->Flags().TwoSides ? job_->RearReadPipe() : nullptr,
                             last_adf_status_);
      job_->SetCancelRequest(false);
    }
    forwarded_ = {};
  }
  DebugPrint(1, "<= StartPage ret = %d", 1);
}

// The rear pipe carries no header for these bytes: they are as many as the front packet's dwSize.
// A front packet of 65536 bytes thus drops 65536 from each pipe, and dropping from one alone would
// put the sides out of step.
void ScanEngine::SkipImageData(const PacketHeader& header, bool rear_too) {
  job_->FrontReadPipe()->Read(header.dwSize, nullptr);
  if (rear_too && header.type == kPacketImage && job_->RearReadPipe() != nullptr) {
    job_->RearReadPipe()->Read(header.dwSize, nullptr);
  }
}

bool ScanEngine::ReadToReleaseUnit(bool until_last, PacketHeader& release, bool& failed) {
  DataPipe* front = job_->FrontReadPipe();
  const JobFlags& flags = job_->Flags();
  for (;;) {
    PacketHeader h;
    // False means that no release unit was found, and the caller must not use release.
    if (!front->Read(kPacketHeaderSize, &h)) return false;
    DebugPrint(2, "Get Packet type = %d ", h.type);
    // Read again for each packet, since a cancel can arrive from another thread while this loop
    // waits.
    const bool cancel = job_->CancelRequest();
    switch (h.type) {
      case kPacketImage:
        if (h.status != 0) {
          status_ = PacketStatus(h);
          DebugPrint(1, "EndPage ImagePacket before ReleaseUnit packet get status %d.", h.status);
          // The loop goes on after a failure: the pipe has to be emptied up to the release unit,
          // or the next page would begin inside this one.
          failed = true;
        } else if (h.message != 0) {
          message_ = PacketMessage(h);
          DebugPrint(1, "EndPage: ImagePacket before ReleaseUnit packet get message %d.", h.message);
        }
        // The rear page is still to be read, so its bytes are left in the pipe and only counted.
        // After a cancel no rear page follows, and the next line drops them at once.
        if (flags.TwoSides && !flags.TransferBothSides && !cancel) reader_.AddRearPageBytes(h.dwSize);
        SkipImageData(h, flags.TwoSides && (cancel || flags.TransferBothSides));
        break;
      case kPacketMicr:
        // Only a packet of exactly the buffer's size is kept; any other is dropped whole, so
        // nothing is written past micr_.
        if (h.dwSize == micr_.size()) {
          front->Read(h.dwSize, micr_.data());
          DebugPrint(1, "AP get micr data ");
        } else {
          front->Read(h.dwSize, nullptr);
        }
        break;
      case kPacketEndOfPage:
        reader_.NotePageEnd(h);
        // The page leaves the pipe with this packet, so the pipe's count of pages goes down with
        // it.
        front->DecreasePageCount();
        front->Read(h.dwSize, nullptr);
        break;
      case kPacketReleaseUnit:
        front->Read(h.dwSize, nullptr);
        // On a cancel the sheets already in the pipe are dropped too, until the release unit
        // marked as the job's last.
        if (until_last && h.last == 0) break;
        release = h;
        return true;
      default:
        front->Read(h.dwSize, nullptr);
        break;
    }
  }
}

void ScanEngine::ApplyPageLimits() {
  if (job_ && job_->Flags().ContinuousScan) return;
  const JobWindow& io = job_ ? job_->Description().io_window : app_window_;
  // Zero means no limit. The counter includes the page just ended, so a limit of 3 stops the job
  // at the end of the third.
  if ((app_window_.byPagesThisJob != 0 && page_counter_ == app_window_.byPagesThisJob) ||
      (io.byPagesThisJob != 0 && page_counter_ == io.byPagesThisJob)) {
    ap_job_working_ = false;
  }
  // Without batch scan the job covers one sheet: with method 4 the front page gives 1 >= 2 and
  // goes on, and the rear page gives 2 >= 2 and stops.
  if (app_window_.EnableBatchScan == 0 && page_counter_ >= (app_window_.ScanMethod == 4 ? 2u : 1u)) {
    ap_job_working_ = false;
  }
}

bool ScanEngine::EndPage() {
  DebugPrint(1, "=> EndPage");
  bool result = true;
  if (!job_) {
    ap_job_working_ = false;
  } else if (job_->Flags().ContinuousScan) {
    // A continuous page end takes nothing from the pipes; it only decides whether the job goes on.
    if (!HasPaper(last_adf_status_) || job_->CancelRequest() || status_ != StatusPair{}) ap_job_working_ = false;
  } else if (rear_page_pending_) {
    result = EndRearPage();
    ApplyPageLimits();
  } else {
    result = EndFrontPage();
    ApplyPageLimits();
  }
  DebugPrint(1, "<= EndPage Ret = %d", result ? 1 : 0);
  return result;
}

bool ScanEngine::EndRearPage() {
  DebugPrint(1, "EndPage rear page.");
  DebugPrint(1, "EndPage withdraw rear image data in pipe.");
  reader_.WithdrawBuffer();
  // The rear page has no release unit of its own. The status saved from the front page's decides
  // whether another sheet follows.
  last_adf_status_ = saved_rear_adf_status_;
  rear_page_pending_ = false;
  reader_.EndRearPage();
  bool result = true;
  const bool cancel = job_->CancelRequest();
  if (cancel) {
    // Waits for the job's last release unit only while more sheets may be on the way: the threads
    // still run, paper was present, and no failure was carried over as a status.
    if (thread_scanning_ && HasPaper(last_adf_status_) && (!forwarded_.present || forwarded_.as_message)) {
      DebugPrint(1, "Cancel in rear Page wait release unit.");
      PacketHeader release;
      bool failed = false;
      ReadToReleaseUnit(true, release, failed);
    }
    // A cancelled page reports neither failure nor message, whatever the drained packets held.
    status_ = {};
    message_ = {};
    thread_scanning_ = false;
  } else if (forwarded_.present) {
    if (forwarded_.as_message) {
      DebugPrint(1, "  forward message(%d) in rear Page.", forwarded_.pair.status);
      message_ = {forwarded_.pair.status, forwarded_.pair.error_code};
      // The page itself counts as good, so only this makes StopScan return 0 for the forwarded
      // message.
      stop_scan_fails_ = true;
    } else {
      DebugPrint(1, "  forward satatus(%d) in rear Page.", forwarded_.pair.status);
      status_ = forwarded_.pair;
      result = false;
    }
  }
  forwarded_ = {};
  if (!HasPaper(last_adf_status_) || cancel || status_ != StatusPair{}) ap_job_working_ = false;
  return result;
}

bool ScanEngine::EndFrontPage() {
  const JobFlags& flags = job_->Flags();
  bool result = true;
  PacketHeader release;
  // No packet is left once the job's last release unit was taken: the page
  // ends as if the feeder were empty.
  release.bADFStatus = 0;
  if (thread_scanning_) {
    DebugPrint(1, "EndPage withdraw image data in pipe.");
    // Must come before the packets are read: bytes left of the current packet would otherwise be
    // taken for the next header.
    reader_.WithdrawBuffer();
    DebugPrint(1, "EndPage wait release unit packet.");
    { std::lock_guard pass(job_->EngineLock()); }
    bool failed = false;
    const bool cancel = job_->CancelRequest();
    std::optional<PacketHeader> consumed = reader_.TakeConsumedRelease();
    // The reader already took this sheet's release unit, and waiting for another would swallow the
    // next page. On a cancel it is enough only if it is the last one.
    if (consumed && (!cancel || consumed->last != 0)) {
      release = *consumed;
    } else if (!ReadToReleaseUnit(cancel, release, failed)) {
      // The stream ended without its release unit: a thread gave up, or
      // nothing came for the reader's longest wait.
      if (status_ == StatusPair{}) status_ = job_->FrontReadPipe()->Failure();
      // A status from a packet comes first, then the pipe's own failure, and this one only when
      // both are empty.
      if (status_ == StatusPair{}) status_ = kLostStream;
      release = {};
      release.last = 1;
      thread_scanning_ = false;
      ap_job_working_ = false;
      return false;
    }
    if (failed) result = false;
    if (release.status != 0) {
      status_ = PacketStatus(release);
      result = false;
      DebugPrint(1, "EndPage release unit packet get status %d.", release.status);
    } else if (release.message != 0) {
      message_ = PacketMessage(release);
      DebugPrint(1, "EndPage release unit packet get status %d.", release.message);
    }
    if (release.last != 0) thread_scanning_ = false;
    // The page is kept, but there is no rear page to carry the message, so StopScan returns 0 for
    // it now.
    if (!flags.TwoSides && (message_.status == 187 || message_.status == 253)) {
      DebugPrint(1, message_.status == 187 ? "  simplex multi-feed (status)" : "  simplex skew (status)");
      stop_scan_fails_ = true;
    }
  }
  last_adf_status_ = release.bADFStatus;
  const bool cancel = job_->CancelRequest();
  if (flags.TwoSides && !flags.TransferBothSides && !cancel) {
    const std::uint32_t mode = device_.DuplexMultiFeedMode();
    if (status_ != StatusPair{} && status_.error_code == 3101) {
      if (mode == 1) {
        DebugPrint(1, "  duplex multi-feed: forward to rear page. (status)");
        rear_page_pending_ = true;
        forwarded_ = {true, false, kMultifeed};
        result = true;
      } else {
        ap_job_working_ = false;
        result = false;
      }
    } else if (message_.status == 187) {
      rear_page_pending_ = true;
      saved_rear_adf_status_ = release.bADFStatus;
      // Mode 0 reports the multi-feed on the front page only, mode 2 on both pages. Any other mode
      // clears it here and leaves it to the rear page.
      if (mode == 0) {
        stop_scan_fails_ = true;
      } else if (mode == 2) {
        DebugPrint(1, "  duplex multi-feed: forward to rear page. (message)");
        stop_scan_fails_ = true;
        forwarded_ = {true, true, kMultifeed};
      } else {
        DebugPrint(1, "  duplex multi-feed: forward to rear page. (message) Reset front page message.");
        forwarded_ = {true, true, kMultifeed};
        message_ = {};
      }
    } else if (message_.status == 253) {
      DebugPrint(1, "  duplex skew: forward to rear page. (message) Reset front page message.");
      rear_page_pending_ = true;
      saved_rear_adf_status_ = release.bADFStatus;
      forwarded_ = {true, true, kSkew};
      // A skew is reported once, by the rear page, whatever the multi-feed mode.
      message_ = {};
    } else if (status_ == StatusPair{}) {
      // An empty feeder does not end the job here, since the rear page is still to be fetched;
      // EndRearPage decides from the saved status.
      rear_page_pending_ = true;
      saved_rear_adf_status_ = release.bADFStatus;
    } else {
      ap_job_working_ = false;
      result = false;
    }
  } else if (!HasPaper(release.bADFStatus) || cancel || status_ != StatusPair{}) {
    // No separate rear page follows on this path, so the feeder, a cancel or a failure ends the
    // job now.
    ap_job_working_ = false;
  }
  return result;
}

bool ScanEngine::EndJob() {
  DebugPrint(1, "=> EndJob");
  bool result = true;
  if (job_) {
    if (job_->Flags().ContinuousScan && thread_scanning_) {
      DebugPrint(1, "EndJob continuous scan withdraw image data in pipe.");
      reader_.WithdrawBuffer();
      PacketHeader release;
      bool failed = false;
      // Continuous page ends leave the packets alone, so a failure in the release unit is picked
      // up here, at the first one found.
      if (ReadToReleaseUnit(false, release, failed) && release.status != 0) {
        status_ = PacketStatus(release);
        result = false;
      }
    }
    // The threads end (a running IO thread is cancelled and every pipe wait
    // released) before the buffer and pipes they use are freed.
    job_->Stop();
    // Taken only after Stop, so a DoCancel from another thread need not wait while the threads
    // end.
    std::lock_guard lock(job_mutex_);
    job_.reset();
  }
  // Also after a start that failed once the device was taken.
  if (device_held_) {
    // Cleared first, so a repeated EndJob does not give the device back twice. The threads that
    // use the device have ended by now.
    device_held_ = false;
    device_.EndJob();
  }
  thread_scanning_ = false;
  ap_job_working_ = false;
  rear_page_pending_ = false;
  // The next job's first fetch of the background raster wants both strips.
  reader_.EndRearPage();
  page_counter_ = 0;
  // The job's threads freed their buffers into the allocator's arenas,
  // maybe after the pipe blocks' shelf was last given back.
  GiveBackHeapWhenIdle();
  DebugPrint(1, "<= EndJob ret = %d", result ? 1 : 0);
  return result;
}

}  // namespace oem
