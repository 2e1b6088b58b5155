// The IO thread's stop and recovery: releasing the unit after a page, and
// abandoning the job after a failed stage.
#include "oemdriver/iothread/io_thread_run.h"

namespace oem::iothread {

// Releases the unit and checks the feeder; true when the job goes on.
bool IoThreadRun::ReleaseAndCheck(bool job_goes_on) {
  const bool preview = (w_.ExtScanParam & kExtPreview) != 0;
  std::uint8_t link = 0;
  if (!Feature(kFeatureNoLinkRelease) && ((user_cancel_ && !io_error_cancel_) || preview)) link = 1;
  DebugPrint(kLogLevelCalls, "IOThread: Release unit Control link = %d", link);
  auto condition = [&](const char* multifeed_line, const char* skew_line) {
    const ErrorCode code = io_.GetErrorCode();
    if (code == kErrorMultifeed || code == kErrorEopMultifeed) {
      DebugPrint(kLogLevelCalls, "%s", multifeed_line);
      multifeed_seen_ = true;
      if (job_.continue_on_multifeed) {
        DebugPrint(kLogLevelCalls, "IOThread: set multi feed message");
        pending_message_ = {kMultifeedPair.status, kMultifeedPair.error_code};
        multifeed_passed_on_ = true;
        return true;
      }
      DebugPrint(kLogLevelCalls, "IOThread: treat multi feed as error");
    } else if (code == kErrorSkew) {
      DebugPrint(kLogLevelCalls, "%s", skew_line);
      skew_seen_ = true;
      if (job_.continue_on_skew) {
        DebugPrint(kLogLevelCalls, "IOThread: set skew message");
        pending_message_ = {kSkewPair.status, kSkewPair.error_code};
        return true;
      }
      DebugPrint(kLogLevelCalls, "IOThread: treat skew as error");
    }
    page_failed_ = true;
    page_status_ = CommandPair();
    return false;
  };
  bool ok = true;
  if (!io_.ReleaseUnit(link)) {
    ok = condition("IOThread: Get multi feed in Release unit", "IOThread: Get skew in Release unit");
  }
  adf_status_ = 0;
  if (Feature(kFeatureMediaCheckAlways) || job_goes_on) {
    std::uint8_t status = 0;
    if (!io_.MediaCheck(0, 1, &status)) {
      ok = condition("IOThread: Get error in Media Check", "IOThread: Get skew in Media Check") && ok;
    } else {
      adf_status_ = status;
    }
  }
  return ok;
}

void IoThreadRun::Abandon() {
  DebugPrint(kLogLevelCalls, "IOTHREAD: Get Exception stage %d", stage_);
  DebugPrint(kLogLevelCalls, "IOTHREAD: Get Exception stage Scanning Withdraw paper");
  const StatusPair failure = user_cancel_ ? kReadAbortPair : CommandPair();
  const ErrorCode code = io_.GetErrorCode();
  io_.ReleaseUnit(1);
  io_.SetErrorCode(code);
  // The release that ends the job carries the failure too: the engine may
  // never see the status packet (the page's reader takes it), and a release
  // without one would leave it waiting for a rear side that never comes,
  // the unit and the device's lock kept.
  const StatusPair posted = failure.status != 0 ? failure : StatusPairFor(kErrorUnknown);
  try {
    PostStatus(posted);
    PacketHeader release;
    release.type = kPacketReleaseUnit;
    release.bADFStatus = adf_status_;
    release.status = static_cast<std::uint32_t>(posted.status);
    release.dwStatusLong = static_cast<std::uint32_t>(posted.error_code);
    release.last = 1;
    Post(release, nullptr, nullptr);
  } catch (const IoThreadStage&) {
    // The pipes are closed: the job is being torn down already.
  }
}

}  // namespace oem::iothread
