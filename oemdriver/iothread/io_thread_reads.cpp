// The IO thread's reads: image blocks, end of page, page ends inside a block,
// multifeed, skew and the decision to stop reading.
#include "oemdriver/iothread/feed_stop.h"
#include "oemdriver/iothread/io_thread_run.h"

namespace oem::iothread {

bool IoThreadRun::ReadBlock(std::uint32_t request, std::uint32_t& count) {
  count = 0;
  const bool ex = Feature(kFeatureModelBuilds);
  std::uint8_t* front = read_mode_ == 1 ? nullptr : job_.front_area;
  std::uint8_t* rear = read_mode_ == 2 ? job_.rear_area : read_mode_ == 1 ? job_.front_area : nullptr;
  const bool ok = ex ? io_.ReadImageEx(front, rear, request, 0, &count) : io_.ReadImage(front, rear, request, 0, &count);
  if (!ok && two_streams_ && io_.GetErrorCode() == kErrorEndOfPage && count > 0) {
    // The front side ended with data in its last block: the rear's matching
    // block is still in the scanner and must be read, or the rear side would
    // be posted with the bytes of the block before.
    std::uint32_t rear_count = 0;
    if (!io_.ReadImageEx(nullptr, job_.rear_area, request, 0, &rear_count) &&
        io_.GetErrorCode() != kErrorEndOfPage) {
      return false;
    }
    if (rear_count != count) {
      DebugPrint(kLogLevelCalls, "IOThread: rear side ended with %d bytes, front with %d", rear_count, count);
      io_.SetErrorCode(kErrorUnknown);
      return false;
    }
    io_.SetErrorCode(kErrorEndOfPage);
  }
  if (!ok && io_.GetErrorCode() == kErrorSkew && job_.continue_on_skew) {
    // The block came before the skew and counts as far as it arrived. With
    // two streams the failed front read left the rear's matching block in
    // the scanner: read it, or the rear page would get stale bytes and the
    // next front read the rear's block.
    count = io_.LastTransferSize();
    if (two_streams_ && count > 0) {
      std::uint32_t rear_count = 0;
      const bool rear_ok = ex ? io_.ReadImageEx(nullptr, job_.rear_area, request, 0, &rear_count)
                              : io_.ReadImage(nullptr, job_.rear_area, request, 0, &rear_count);
      if (!rear_ok) return false;
      if (rear_count != std::min(count, request)) {
        DebugPrint(kLogLevelCalls, "IOThread: rear side gave %d bytes after a skew, front %d", rear_count, count);
        io_.SetErrorCode(kErrorUnknown);
        return false;
      }
      io_.SetErrorCode(kErrorSkew);
    }
  }
  count = std::min(count, request);
  return ok;
}

void IoThreadRun::PostJpegInfo() {
  std::uint8_t payload[kJpegInfoSize] = {};
  const std::uint32_t values[3] = {io_.SenseValueA(), io_.SenseValueB(), io_.SenseValueC()};
  for (int k = 0; k < 3; ++k) {
    for (int b = 0; b < 4; ++b) payload[k * 4 + b] = static_cast<std::uint8_t>(values[k] >> (8 * b));
  }
  std::memcpy(payload + 12, jpeg_tables_.data(), jpeg_tables_.size());
  PacketHeader header;
  header.type = kPacketJpegInfo;
  header.bADFStatus = adf_status_;
  header.dwSize = kJpegInfoSize;
  Post(header, payload, nullptr);
}

void IoThreadRun::EndOfPage(std::uint32_t count) {
  // A device that marks the end inside a longer block names where it lies;
  // what follows it is the next page's, never this page's.
  std::uint32_t page_end = count;
  if ((job_.eop_mark || job_.continuous) && io_.EopSize() > 0 && io_.EopSize() < count) page_end = io_.EopSize();
  DebugPrint(kLogLevelCalls, "IOThread: Get EOP size=%d", page_end);
  const std::uint32_t unit = w_.ScanMode == 6 ? 2 * line_bytes_ : line_bytes_;
  const std::uint32_t rounded = unit == 0 || w_.ScanMode > 6 ? page_end : page_end / unit * unit;
  if (job_.duplex_type == 2 || job_.duplex_type == 3) {
    PostImage(true, page_end, rounded, 0);
  } else {
    PostImage(true, rounded, rounded, 0);
  }
  const std::uint32_t rest_size = count - page_end;
  if (job_.eop_mark) {
    DebugPrint(kLogLevelCalls, "IOThread: Q7 EOP Mark=> Shift from %d size %d", page_end, rest_size);
    // A continuous scan passes the rest on at once, below.
    if (!job_.continuous) {
      held_offset_ = page_end;
      held_size_ = rest_size;
    }
  }
  if (job_.continuous) {
    ContinuousPageEnd(page_end, rest_size);
    return;
  }
  if (job_.jpeg) PostJpegInfo();
  MessagePair message;
  if (multifeed_seen_ && job_.continue_on_multifeed && !multifeed_passed_on_) {
    message = {kMultifeedPair.status, kMultifeedPair.error_code};
    multifeed_passed_on_ = true;
  }
  // A sheet as long as the frame still ends inside the scan; only one that
  // went on reaches the scan's whole length, told end or not.
  PostEndOfPage(message, Bounded() && remaining_ <= std::int64_t{page_end});
  page_ended_by_eop_ = true;
  remaining_ = 0;
}

// The page ended and the scanner goes on with the next sheet by itself.
void IoThreadRun::ContinuousPageEnd(std::uint32_t rest_offset, std::uint32_t rest_size) {
  const bool device_continuous = Feature(kFeatureDeviceContinuous) || Feature(kFeatureDeviceContinuous2);
  if (device_continuous) {
    stage_ = 3;
    Check(io_.ReleaseUnit(0));
  }
  DebugPrint(kLogLevelCalls, "IOThread: Continuous scan media check ");
  std::uint8_t status = 0;
  if (io_.MediaCheck(0, 1, &status)) {
    adf_status_ = status;
  } else {
    const ErrorCode code = io_.GetErrorCode();
    if ((code == kErrorMultifeed || code == kErrorEopMultifeed) && job_.continue_on_multifeed) {
      DebugPrint(kLogLevelCalls, "IOThread: Continuous scan get multi feed and continue");
      pending_message_ = {kMultifeedPair.status, kMultifeedPair.error_code};
    } else if (code == kErrorSkew && job_.continue_on_skew) {
      DebugPrint(kLogLevelCalls, "IOThread: Continuous scan get skew error and continue");
      pending_message_ = {kSkewPair.status, kSkewPair.error_code};
    } else {
      Throw();
    }
  }
  if ((adf_status_ & 0x01) != 0 && rest_size == 0 && FeedStopAsked(io_.DeviceRecord().Serial())) {
    // The next image read (or SCAN) would start the next sheet: the stream
    // ends here as at an empty feeder, the page told so. A next sheet whose
    // first lines came with this page's end is in the path: it is read.
    DebugPrint(kLogLevelCalls, "IOThread: Continuous scan, no further sheet is to be picked");
    adf_status_ &= static_cast<std::uint8_t>(~0x01);
  }
  ReadSkewAngle(true);
  if (job_.jpeg) PostJpegInfo();
  MessagePair message;
  if (multifeed_seen_ && job_.continue_on_multifeed && !multifeed_passed_on_) {
    message = {kMultifeedPair.status, kMultifeedPair.error_code};
  }
  PostEndOfPage(message);
  page_ended_by_eop_ = true;
  multifeed_seen_ = skew_seen_ = multifeed_passed_on_ = false;
  const bool keeps_rest = job_.duplex_type != 2 && job_.duplex_type != 3 &&
                          !(Feature(kFeatureNoContinuousRest) && !IsDuplexMethod(w_.ScanMethod));
  if (rest_size > 0 && keeps_rest) {
    PostImage(false, rest_size, rest_size, rest_offset);
    page_ended_by_eop_ = false;
  }
  if ((adf_status_ & 0x01) == 0) return;
  DebugPrint(kLogLevelCalls, "IOThread: Continuous scan in EOP Wait Pipe");
  if (job_.front_pipe->IsHighUsage()) Check(job_.front_pipe->WaitLowUsage());
  ++scan_counter_;
  DeleteScanDumps();
  page_ended_by_eop_ = false;
  if (device_continuous) {
    stage_ = 1;
    DebugPrint(kLogLevelCalls, "IOThread: continuous scan simulate Set Window");
    if (Feature(kFeatureWindowPerPage)) SendWindow("IOThread : Set Window", w_);
    if (Feature(kFeatureWindowPerPage) && Feature(kFeatureCalibratePerPage)) Calibrate(w_);
    if (Feature(kFeatureWindowPerPage) && (w_.ScanMode == 6 || Feature(kFeatureColorMatrix))) {
      Check(SendColorMatrix(io_, w_));
    }
    DebugPrint(kLogLevelCalls, "IOThread: Reserve Unit");
    Check(io_.ReserveUnit());
    if (PickRefusedByStop()) {
      // The stream ends at the page told already; its release says no
      // further sheet follows.
      page_ended_by_eop_ = true;
      return;
    }
    DebugPrint(kLogLevelCalls, "IOThread: Start Scan");
    Check(io_.Scan(model_.GetSpeedModeFlag() != 0, SingleScanFlag()));
  }
  stage_ = 2;
}

void IoThreadRun::PostHeldRest() {
  if (held_size_ == 0) return;
  DebugPrint(kLogLevelCalls, "IOThread: Q7 EOP Mark => put last result in first block, from shift %d size %d",
             held_offset_, held_size_);
  PostImage(false, held_size_, held_size_, held_offset_);
  remaining_ -= held_size_;
  DebugPrint(kLogLevelCalls, "IOThread: Remain %I64d bytes", static_cast<long long>(remaining_));
  held_size_ = 0;
}

void IoThreadRun::HandleMultipleEop(std::uint32_t& count) {
  const bool alternate = io_.GetErrorCode() == kErrorMultipleSopEop;
  io_.SetErrorCode(kErrorNone);
  std::vector<std::uint32_t> positions;
  bool end_turn = true;
  std::uint32_t start = 0;
  for (std::size_t n = 0; n < kMaxEopList; ++n) {
    std::uint8_t value[4] = {};
    Check(io_.Read10Plain(value, 4, kTypeEopList));
    const std::uint32_t entry = ReadBigEndian32(value);
    if (entry == 0) break;
    if (entry == kMultifeedMark) {
      DebugPrint(kLogLevelCalls, "IOThread: Multiple EOP Get multi feed in read image");
      multifeed_seen_ = true;
      if (alternate) end_turn = !end_turn;
      continue;
    }
    // Positions come from the device: never past the bytes read.
    if (entry > count || entry < start) {
      io_.SetErrorCode(kErrorUnknown);
      Throw();
    }
    if (!alternate || end_turn) {
      PostImage(true, entry - start, entry - start, start);
      MessagePair message;
      if (multifeed_seen_ && job_.continue_on_multifeed) {
        message = {kMultifeedPair.status, kMultifeedPair.error_code};
        multifeed_seen_ = false;
      }
      PostEndOfPage(message);
    }
    start = entry;
    if (alternate) end_turn = !end_turn;
  }
  // The block's last page goes on from the last position.
  if (start > 0) {
    std::memmove(job_.front_area, job_.front_area + start, count - start);
    if (two_streams_) std::memmove(job_.rear_area, job_.rear_area + start, count - start);
    count -= start;
  }
}

bool IoThreadRun::DecideEndOfReading(bool good_read) {
  // The request takes the engine lock itself; the decision then runs under it.
  const bool cancel = job_.cancel_requested && job_.cancel_requested();
  std::lock_guard lock(*job_.engine_lock);
  if (job_.continuous && (adf_status_ & 0x01) == 0) {
    DebugPrint(kLogLevelCalls, "IOThread: Continuous scan no paper");
    return true;
  }
  if (cancel) {
    user_cancel_ = true;
    DebugPrint(kLogLevelCalls, "IOThread: Remaining size=%lld *User Cancel", static_cast<long long>(remaining_));
    return true;
  }
  if (remaining_ <= 0 && !job_.continuous && !job_.open_length && !job_.jpeg) {
    DebugPrint(kLogLevelCalls, "IOThread: Remaining size=0");
    return true;
  }
  if (good_read) return false;
  if (io_.GetErrorCode() == kErrorReadAbort) {
    DebugPrint(kLogLevelCalls, "IOThread: *user press HW cancel");
    user_cancel_ = true;
    return true;
  }
  DebugPrint(kLogLevelCalls, "IOThread: *IoErrorCancel");
  DebugPrint(kLogLevelCalls, "IOThread: Remaining size=%lld *IoErrorCancel", static_cast<long long>(remaining_));
  io_error_cancel_ = true;
  return true;
}

const char* IoThreadRun::EndReason() {
  const bool preview = (w_.ExtScanParam & kExtPreview) != 0;
  if (!IsAdf(w_.ScanMethod)) return "Not ADF mode";
  if (multifeed_seen_ && !job_.continue_on_multifeed) return "Stop for Multi feed";
  if (skew_seen_ && !job_.continue_on_skew) return "Stop for Skew error";
  if (page_failed_) return "Have Error (Endorser error=0)";
  if (user_cancel_ || io_error_cancel_) return "(User/IoError) Cancel";
  if (w_.EnableBatchScan == 0) return "single page mode";
  if (preview) return "preview mode";
  if (page_limit_ != 0 && scan_counter_ == page_limit_) return "till max scan count";
  if (job_.continuous) return "Continuous scan end job";
  return nullptr;
}

void IoThreadRun::ReadSkewAngle(bool throw_on_failure) {
  if (!job_.inquiry.Bit(157, 0x08)) return;
  std::lock_guard lock(*job_.engine_lock);
  DebugPrint(kLogLevelCalls, "IOThread: Get skew angle");
  std::uint8_t angle[2] = {};
  if (!io_.Read10(angle, 2, kTypeSkewAngle, kSkewAngleQualifier, 0)) {
    DebugPrint(kLogLevelCalls, "IOThread: read skew angle error");
    if (throw_on_failure) Throw();  // the lock guard leaves the lock first
    return;
  }
  if (job_.add_skew_angle && !job_.add_skew_angle(ReadBigEndian16(angle))) {
    DebugPrint(kLogLevelCalls, "IOThread: Skew Angle buffer full");
  }
}

}  // namespace oem::iothread
