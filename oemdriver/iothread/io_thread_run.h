// The IO thread's run of one job, shared by the files of its phases: job
// set-up (io_thread_start.cpp), the per-page exchange and its packets
// (io_thread_exchange.cpp), reading the image blocks and deciding the page's
// end (io_thread_reads.cpp), releasing the unit and recovering from a failed
// stage (io_thread_stop.cpp). Internal to the IO thread.
#pragma once

#include "oemdriver/iothread/io_thread.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "oemdriver/background/background_dump.h"
#include "oemdriver/background/background_scan_window.h"
#include "oemdriver/background/background_state.h"
#include "oemdriver/background/padding_colour.h"
#include "oemdriver/calibration/shading_calibration.h"
#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/device_tables.h"
#include "oemdriver/driver/driver_state.h"
#include "oemdriver/iothread/jpeg_tables.h"
#include "oemdriver/model/window_descriptor.h"
#include "oemdriver/engine/packet_header.h"
#include "oemdriver/reader/scan_reader.h"
#include "oemdriver/debuglog/log_writer.h"

namespace oem::iothread {

// Model features the IO thread tests.
inline constexpr std::uint32_t kFeatureCalibratePerPage = 11;
inline constexpr std::uint32_t kFeatureDeviceContinuous = 12;
inline constexpr std::uint32_t kFeatureDeviceContinuous2 = 21;
inline constexpr std::uint32_t kFeatureNoContinuousRest = 38;
inline constexpr std::uint32_t kFeatureScanBackground = 14;
inline constexpr std::uint32_t kFeatureBackgroundWindowWidth = 20;
inline constexpr std::uint32_t kFeatureWindowPerPage = 16;
inline constexpr std::uint32_t kFeatureColorMatrix = 17;
inline constexpr std::uint32_t kFeatureMediaCheckAlways = 22;
inline constexpr std::uint32_t kFeatureSingleScanFlag = 25;
inline constexpr std::uint32_t kFeatureForwardMultifeed = 35;
inline constexpr std::uint32_t kFeatureNoLinkRelease = 41;
inline constexpr std::uint32_t kFeatureNoCalibration = 43;
inline constexpr std::uint32_t kFeatureModelBuilds = 63;
inline constexpr std::uint32_t kFeatureLineartPaddingBlack = 34;
inline constexpr std::uint32_t kFeatureInvertLineartPadding = 61;

inline constexpr std::uint16_t kExtUltrasonicAreas = 1u << 4;
inline constexpr std::uint16_t kExtPreview = 1u << 14;
inline constexpr std::uint32_t kExt2ForwardSkew = 1u << 26;

inline constexpr std::uint8_t kTypeEopList = 0x42;
inline constexpr std::uint8_t kTypeSkewAngle = 0xAD;
inline constexpr std::uint16_t kSkewAngleQualifier = 4;
inline constexpr std::uint8_t kTypeStrip = 0x97;
inline constexpr std::uint8_t kTypeUltrasonic = 0x8C;
inline constexpr std::uint8_t kTypeConvolution = 0xC3;
inline constexpr std::uint8_t kTypeTuneFront = 0x95;
inline constexpr std::uint8_t kTypeTuneRear = 0x96;
inline constexpr std::uint8_t kTypeJpegTables = 0x8B;
inline constexpr std::uint32_t kMultifeedMark = 0xFF008005;
// A device may list more page ends than one block can hold; past this the
// list is not believed.
inline constexpr std::size_t kMaxEopList = 256;
inline constexpr std::int64_t kJpegRemainder = 1234567;

inline constexpr StatusPair kMultifeedPair{187, 3101};
inline constexpr StatusPair kSkewPair{253, 2033};
inline constexpr StatusPair kReadAbortPair{159, 2010};

struct IoThreadStage {
  int stage;
};

inline bool IsAdf(std::uint8_t method) { return method == 1 || method == 4 || method == 5; }
inline bool IsDuplexMethod(std::uint8_t method) { return method == 4 || method == 13; }

class IoThreadRun {
 public:
  explicit IoThreadRun(IoThreadJob& job) : job_(job), io_(*job.io), model_(*job.model), w_(job.io_window) {}

  void Run();

 private:
  bool Feature(std::uint32_t bit) const { return model_.IsFeatureSupported(bit); }
  [[noreturn]] void Throw() { throw IoThreadStage{stage_}; }
  void Check(bool ok) {
    if (!ok) Throw();
  }
  void SetUpJob();
  void SendWindow(const char* line, const ScanParameter& window);
  void SendLengthTuning();
  void SendJpegTables();
  void SendGamma(const char* line, const ScanParameter& window);
  void SendUltrasonicAreas();
  void Calibrate(const ScanParameter& window);
  void ScanBackground();
  bool ScanBackgroundRaw(const ScanParameter& window, std::span<std::uint8_t> front, std::span<std::uint8_t> rear);
  void CountPadding();
  void BuildBackground(const BackgroundWindow& window,
                       const std::function<std::optional<BackgroundSource>()>& source);
  void BuildBackgroundFromBlock(std::uint32_t count);
  bool ScanOnePage();  // false: the job ends
  // false: the stop was asked before the pick, which is not sent.
  bool SetUpPage();
  // The feed stop, looked at with the unit reserved: true when it was asked,
  // the feeder then counted as empty (the caller gives the unit back).
  bool PickRefusedByStop();
  void EndWithoutPick();
  bool SingleScanFlag() const;
  void DeleteScanDumps();
  bool ReadBlock(std::uint32_t request, std::uint32_t& count);
  void HandleMultipleEop(std::uint32_t& count);
  void EndOfPage(std::uint32_t count);
  void ContinuousPageEnd(std::uint32_t rest_offset, std::uint32_t rest_size);
  void PostJpegInfo();
  void PostHeldRest();
  bool DecideEndOfReading(bool good_read);
  const char* EndReason();
  bool ReleaseAndCheck(bool job_goes_on);
  void ReadSkewAngle(bool throw_on_failure);
  void Post(const PacketHeader& header, const std::uint8_t* front, const std::uint8_t* rear);
  void PostImage(bool end_of_page, std::uint32_t size, std::uint32_t effective, std::uint32_t offset);
  // `frame_filled`: the page's whole length was read before the device
  // told the sheet's end.
  void PostEndOfPage(MessagePair message, bool frame_filled = false);
  // A page read to the scan's length at most (not continuous, open or JPEG).
  bool Bounded() const { return !job_.continuous && !job_.open_length && !job_.jpeg; }
  void PostRelease(bool last);
  void PostStatus(StatusPair pair);
  StatusPair CommandPair() const { return StatusPairFor(io_.GetErrorCode()); }
  void Abandon();

  IoThreadJob& job_;
  IoObject& io_;
  CScanner& model_;
  const ScanParameter& w_;
  int stage_ = 0;
  std::uint32_t scan_counter_ = 0;
  std::uint32_t line_bytes_ = 0;
  bool two_streams_ = false;
  int read_mode_ = 0;
  std::int64_t expected_ = 0;
  std::int64_t remaining_ = 0;
  MessagePair pending_message_;
  std::uint8_t adf_status_ = 0;
  bool multifeed_seen_ = false;
  bool skew_seen_ = false;
  bool user_cancel_ = false;
  bool io_error_cancel_ = false;
  bool page_failed_ = false;
  StatusPair page_status_;
  bool page_ended_by_eop_ = false;
  // EOP-mark mode: the bytes after the page end in its last block, posted
  // first in the next page.
  std::uint32_t held_offset_ = 0;
  std::uint32_t held_size_ = 0;
  bool multifeed_passed_on_ = false;
  bool background_done_ = false;
  bool forward_multifeed_ = false;
  bool forward_skew_ = false;
  std::uint32_t page_limit_ = 0;
  std::array<std::uint8_t, 128> jpeg_tables_{};
};

}  // namespace oem::iothread
