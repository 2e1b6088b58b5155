// The IO thread's exchange per page: the page's set-up, its scan loop, and the
// packets it posts to the engine's pipes.
#include "oemdriver/iothread/feed_stop.h"
#include "oemdriver/iothread/io_thread_run.h"

namespace oem::iothread {

// The front pipe gets the header and then exactly dwSize bytes, in that order. The rear pipe gets
// image bytes with no header of their own, so their length is known only from the front's header.
// A non-zero dwSize with a null front would announce bytes that never follow. A refused write
// throws the current stage_ through Check.
void IoThreadRun::Post(const PacketHeader& header, const std::uint8_t* front, const std::uint8_t* rear) {
  const PacketHeader::Bytes bytes = header.Encode();
  // A pipe that takes no more means the job is being torn down.
  Check(job_.front_pipe->Write(kPacketHeaderSize, bytes.data()));
  if (header.dwSize > 0 && front != nullptr) Check(job_.front_pipe->Write(header.dwSize, front));
  if (two_streams_ && header.type == kPacketImage && header.dwSize > 0 && rear != nullptr) {
    Check(job_.rear_pipe->Write(header.dwSize, rear));
  }
}

void IoThreadRun::PostImage(bool end_of_page, std::uint32_t size, std::uint32_t effective, std::uint32_t offset) {
  PacketHeader header;
  header.type = kPacketImage;
  header.bADFStatus = adf_status_;
  header.dwSize = size;
  header.dwEffectiveSize = effective;
  header.message = static_cast<std::uint32_t>(pending_message_.status);
  header.dwMessageStatusLong = static_cast<std::uint32_t>(pending_message_.code);
  header.end_of_page = end_of_page ? 1 : 0;
  // Cleared once copied, so a waiting multifeed or skew message leaves with one packet only.
  pending_message_ = {};
  // Bounded by the areas whatever the device said.
  size = std::min(size, job_.area_size - std::min(offset, job_.area_size));
  // With an area_size of 1000 and an offset of 900, a size of 300 is cut to 100; an offset of 1200
  // counts as 1000 and leaves 0. The header must carry the cut size, since Post takes its byte
  // count from it.
  header.dwSize = size;
  header.dwEffectiveSize = std::min(effective, size);
  Post(header, job_.front_area + offset, two_streams_ ? job_.rear_area + offset : nullptr);
  if (DebugLevel() >= kLogLevelDumps && size > 0) {
    char name[32];
    std::snprintf(name, sizeof name, "IORawFront%03u.raw", scan_counter_);
    DumpToFile(name, job_.front_area + offset, size);
    if (two_streams_) {
      std::snprintf(name, sizeof name, "IORawRear%03u.raw", scan_counter_);
      DumpToFile(name, job_.rear_area + offset, size);
    }
  }
}

void IoThreadRun::PostEndOfPage(MessagePair message, bool frame_filled) {
  PacketHeader header;
  header.type = kPacketEndOfPage;
  header.frame_filled = frame_filled ? 1 : 0;
  header.bADFStatus = adf_status_;
  header.message = static_cast<std::uint32_t>(message.status);
  header.dwMessageStatusLong = static_cast<std::uint32_t>(message.code);
  Post(header, nullptr, nullptr);
  // Raised only after the packet is in the pipe: a failed write throws before this.
  job_.front_pipe->IncreasePageCount();
}

// The failure travels in the status fields of an image packet without data; the message fields are
// for events the page survives.
void IoThreadRun::PostStatus(StatusPair pair) {
  PacketHeader header;
  header.type = kPacketImage;
  header.bADFStatus = adf_status_;
  header.status = static_cast<std::uint32_t>(pair.status);
  header.dwStatusLong = static_cast<std::uint32_t>(pair.error_code);
  Post(header, nullptr, nullptr);
}

// A page that did not fail can carry a multifeed or skew as a message, multifeed first, unless
// multifeed_passed_on_ says it was told already. A failed page carries a status instead.
void IoThreadRun::PostRelease(bool last) {
  PacketHeader header;
  header.type = kPacketReleaseUnit;
  header.bADFStatus = adf_status_;
  header.last = last ? 1 : 0;
  MessagePair message = pending_message_;
  pending_message_ = {};
  if (!page_failed_) {
    if (multifeed_seen_ && job_.continue_on_multifeed && !multifeed_passed_on_) {
      message = {kMultifeedPair.status, kMultifeedPair.error_code};
    } else if (skew_seen_ && job_.continue_on_skew) {
      message = {kSkewPair.status, kSkewPair.error_code};
    }
  } else {
    // The skew test comes last and wins: with both seen and neither continued, the release reports
    // 253/2033.
    StatusPair status = page_status_;
    if (multifeed_seen_ && !job_.continue_on_multifeed) status = kMultifeedPair;
    if (skew_seen_ && !job_.continue_on_skew) status = kSkewPair;
    header.status = static_cast<std::uint32_t>(status.status);
    header.dwStatusLong = static_cast<std::uint32_t>(status.error_code);
  }
  header.message = static_cast<std::uint32_t>(message.status);
  header.dwMessageStatusLong = static_cast<std::uint32_t>(message.code);
  Post(header, nullptr, nullptr);
}

// With batch scanning on, a page limit of 5 and no preview, this is true on a model with
// kFeatureSingleScanFlag and false on others.
bool IoThreadRun::SingleScanFlag() const {
  const bool preview = (w_.ExtScanParam & kExtPreview) != 0;
  if (Feature(kFeatureSingleScanFlag)) return w_.EnableBatchScan == 0 || page_limit_ != 0 || preview;
  return preview;
}

void IoThreadRun::DeleteScanDumps() {
  if (DebugLevel() < kLogLevelDumps) return;
  char name[32];
  std::snprintf(name, sizeof name, "IORawFront%03u.raw", scan_counter_);
  DeleteDumpFile(name);
  std::snprintf(name, sizeof name, "IORawRear%03u.raw", scan_counter_);
  DeleteDumpFile(name);
}

// Everything thrown from here carries stage 1. A false return leaves the unit reserved, and
// EndWithoutPick gives it back.
bool IoThreadRun::SetUpPage() {
  stage_ = 1;
  if (Feature(kFeatureWindowPerPage) && scan_counter_ > 1) {
    SendWindow("IOThread : Set Window", w_);
    if (Feature(kFeatureCalibratePerPage) && !Feature(kFeatureNoCalibration)) Calibrate(w_);
  }
  // Unlike the window above, the colour matrix is sent for the first page too.
  if (Feature(kFeatureWindowPerPage) && (w_.ScanMode == 6 || Feature(kFeatureColorMatrix))) {
    Check(SendColorMatrix(io_, w_));
  }
  DebugPrint(kLogLevelCalls, "IOThread: Reserve Unit");
  Check(io_.ReserveUnit());
  if (PickRefusedByStop()) return false;
  DebugPrint(kLogLevelCalls, "IOThread: Start Scan");
  Check(io_.Scan(model_.GetSpeedModeFlag() != 0, SingleScanFlag()));
  return true;
}

bool IoThreadRun::PickRefusedByStop() {
  // Looked at last before the SCAN: whatever came before it (the window,
  // calibration, a wait for room in the pipe) may have taken long.
  if (!FeedStopAsked(io_.DeviceRecord().Serial())) return false;
  DebugPrint(kLogLevelCalls, "IOThread: no further sheet is to be picked, the pick is not sent");
  // Only the paper bit goes, so 0x05 becomes 0x04; packets posted from now on report an empty
  // feeder.
  adf_status_ &= static_cast<std::uint8_t>(~0x01);
  return true;
}

// The job ends before a pick it was asked not to make: the page fails as a
// cancel, and the release that ends the job carries it too, so the engine
// ends the job (the unit and the device's lock given back) at the page's
// end, whichever side it waited for.
void IoThreadRun::EndWithoutPick() {
  io_.ReleaseUnit(0);
  // The result of the release is ignored and its error cleared, because the two packets below must
  // go out either way.
  io_.SetErrorCode(kErrorNone);
  PostStatus(kReadAbortPair);
  // Built by hand because PostRelease gives a status only when page_failed_ is set, and
  // ScanOnePage has just cleared it.
  PacketHeader release;
  release.type = kPacketReleaseUnit;
  release.bADFStatus = adf_status_;
  release.status = static_cast<std::uint32_t>(kReadAbortPair.status);
  release.dwStatusLong = static_cast<std::uint32_t>(kReadAbortPair.error_code);
  release.last = 1;
  Post(release, nullptr, nullptr);
}

// Runs set-up (stage 1), reading (stage 2) and release (stage 3); a failed Check throws the stage
// it happened in. In a continuous scan one call reads on through many sheets.
bool IoThreadRun::ScanOnePage() {
  stage_ = 1;
  ++scan_counter_;
  DeleteScanDumps();
  DebugPrint(kLogLevelCalls, "IOThread: Wait Pipe");
  // Waiting before the unit is reserved means no sheet is started while the pipe is still full.
  if (job_.front_pipe->IsHighUsage()) Check(job_.front_pipe->WaitLowUsage());
  // held_size_ is not reset with these: it holds the start of this page, left over from the last
  // block of the page before.
  multifeed_seen_ = skew_seen_ = user_cancel_ = io_error_cancel_ = page_failed_ = false;
  multifeed_passed_on_ = false;
  page_status_ = {};
  page_ended_by_eop_ = false;
  if (!SetUpPage()) {
    EndWithoutPick();
    return false;
  }

  stage_ = 2;
  // Bounded() and DecideEndOfReading leave remaining_ out of account for JPEG, so there this value
  // never ends the page.
  remaining_ = job_.jpeg ? kJpegRemainder : expected_;
  // Must follow the line above, as it subtracts from remaining_, and precede the first read, which
  // would overwrite the held bytes in the area. With 1000000 expected and 20000 held, 980000
  // remain.
  PostHeldRest();
  const bool bounded = Bounded();
  bool ended = false;
  while (!ended) {
    // Never more than the page still holds, never less than nothing.
    std::uint32_t request = job_.transfer_size;
    // With a transfer_size of 65536 and 150000 bytes left, the requests are 65536, 65536 and
    // 18928.
    if (bounded) request = static_cast<std::uint32_t>(std::min<std::int64_t>(request, std::max<std::int64_t>(remaining_, 0)));
    // Met when the held rest alone filled the page: it is closed without another read.
    if (bounded && request == 0) {
      EndOfPage(0);
      break;
    }
    DebugPrint(kLogLevelCalls, "IOThread: Read image %d Bytes remain %lld bytes", request,
               static_cast<long long>(remaining_));
    std::uint32_t count = 0;
    bool good = ReadBlock(request, count);
    bool end_of_page = false;
    if (!background_done_ && count > 0 && Feature(kFeatureModelBuilds) && IsAdf(w_.ScanMethod)) {
      // Once per job: the first block's head is the background.
      background_done_ = true;
      // A model that scans its background apart has it already.
      if (w_.byBackgroundLines > 0 && !Feature(kFeatureScanBackground)) BuildBackgroundFromBlock(count);
      CountPadding();
    }
    if (!good) {
      // Page ends and sheet events also arrive as failed reads. A case that can go on sets good
      // and clears the error; otherwise the code stays for CommandPair and DecideEndOfReading.
      switch (io_.GetErrorCode()) {
        case kErrorStartOfPage:
          DebugPrint(kLogLevelCalls, "IOThread: Get SOP");
          io_.SetErrorCode(kErrorNone);
          good = end_of_page = true;
          break;
        case kErrorMultipleSopEop:
        case kErrorMultipleEop:
          DebugPrint(kLogLevelCalls, "IOThread: Get Multiple EOP");
          count = request;
          // Posts the pages that end inside the block and leaves the rest at the area's start. For
          // 60000 bytes with ends at 20000 and 45000, it posts 20000 and 25000 and sets count to
          // 15000.
          HandleMultipleEop(count);
          good = end_of_page = true;
          break;
        case kErrorEndOfPage:
          DebugPrint(kLogLevelCalls, "IOThread: Set EOP for get EOP");
          io_.SetErrorCode(kErrorNone);
          good = end_of_page = true;
          break;
        case kErrorMultifeed:
        case kErrorEopMultifeed: {
          // Read before the error is cleared below, which would lose the difference between the
          // two codes.
          const bool with_eop = io_.GetErrorCode() == kErrorEopMultifeed;
          DebugPrint(kLogLevelCalls, with_eop ? "IOThread: Get EOP with multi feed in read image"
                                              : "IOThread: Get multi feed in read image");
          multifeed_seen_ = true;
          if (job_.continue_on_multifeed) {
            // Only the bytes that arrived count.
            good = true;
            end_of_page = with_eop;
            if (!forward_multifeed_) {
              DebugPrint(kLogLevelCalls, "IOThread: set multi feed message");
              pending_message_ = {kMultifeedPair.status, kMultifeedPair.error_code};
              multifeed_passed_on_ = true;
            } else {
              DebugPrint(kLogLevelCalls, "IOThread: Foward multifeed to release uit");
            }
          } else if (forward_multifeed_) {
            DebugPrint(kLogLevelCalls, "IOThread: Foward multifeed status and virtual set EOP");
            // The block is dropped and the page closed as if it had ended; EndReason then stops
            // the job for the multifeed.
            count = 0;
            good = end_of_page = true;
          }
          if (good) io_.SetErrorCode(kErrorNone);
          break;
        }
        case kErrorSkew:
          DebugPrint(kLogLevelCalls, "IOThread: Get skew error in read image");
          skew_seen_ = true;
          if (job_.continue_on_skew) {
            good = true;
            if (!forward_skew_) {
              DebugPrint(kLogLevelCalls, "IOThread: set skew error message");
              pending_message_ = {kSkewPair.status, kSkewPair.error_code};
            } else {
              DebugPrint(kLogLevelCalls, "IOThread: Foward skewerror to release uit");
            }
          } else if (forward_skew_) {
            DebugPrint(kLogLevelCalls, "IOThread: Foward skew error status and virtual set EOP");
            count = 0;
            good = end_of_page = true;
          }
          if (good) io_.SetErrorCode(kErrorNone);
          break;
        default:
          break;
      }
    }
    if (good && end_of_page) {
      EndOfPage(count);
      // A continuous scan reads on into the next sheet.
      ended = !job_.continuous;
    } else if (good) {
      remaining_ -= count;
      const bool last = bounded && remaining_ <= 0;
      PostImage(last, count, count, 0);
      DebugPrint(kLogLevelCalls, "IOThread: get image OK");
      if (last) {
        // The scan's length is spent and the device never told the sheet's
        // end: the sheet goes on past the frame.
        PostEndOfPage({}, true);
        page_ended_by_eop_ = true;
      }
    } else {
      page_failed_ = true;
      page_status_ = multifeed_seen_ ? kMultifeedPair : skew_seen_ ? kSkewPair : CommandPair();
      PostStatus(page_status_);
      DebugPrint(kLogLevelCalls, "IOThread: get error %d (Endorser error=%d)", io_.GetErrorCode(), 0);
    }
    if (!ended) ended = DecideEndOfReading(good);
  }

  stage_ = 3;
  const char* reason = EndReason();
  const bool scripted_end = reason != nullptr;
  bool goes_on = !scripted_end;
  // goes_on is passed by value, so after a failure it still tells whether a reason was already
  // set, and that earlier reason is kept.
  if (!ReleaseAndCheck(goes_on)) {
    if (goes_on) reason = "Have Error (After Release/MediaCheck)";
    goes_on = false;
  } else if (goes_on && (adf_status_ & 0x01) == 0) {
    reason = "No paper in ADF";
    goes_on = false;
  } else if (goes_on && FeedStopAsked(io_.DeviceRecord().Serial())) {
    // No further sheet is to be picked: the job ends as at an empty feeder.
    // (A stop asked after this is met just before the next SCAN.)
    reason = "No further sheet is to be picked";
    goes_on = false;
    adf_status_ &= static_cast<std::uint8_t>(~0x01);
  }
  DebugPrint(kLogLevelCalls, "IOThread: Do End Job, Reason = %s", reason != nullptr ? reason : "?");
  // A failed read must not throw here, since the page's closing packets are still to be posted.
  ReadSkewAngle(false);

  if (user_cancel_ && !io_error_cancel_) PostStatus(kReadAbortPair);
  // A page cancelled or failed midway still gets its end-of-page packet, ahead of the release; the
  // flag prevents a second one for a page already closed.
  if (!page_ended_by_eop_) PostEndOfPage({});
  // The packet's last flag and the return value come from the same goes_on, so they cannot
  // disagree.
  PostRelease(!goes_on);
  return goes_on;
}

}  // namespace oem::iothread
