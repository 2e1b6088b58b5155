// The IO thread's job set-up, scan loop, end-of-page decision, release and
// packets.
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

namespace oem {

namespace {

// Model features the IO thread tests.
constexpr std::uint32_t kFeatureCalibratePerPage = 11;
constexpr std::uint32_t kFeatureDeviceContinuous = 12;
constexpr std::uint32_t kFeatureDeviceContinuous2 = 21;
constexpr std::uint32_t kFeatureNoContinuousRest = 38;
constexpr std::uint32_t kFeatureScanBackground = 14;
constexpr std::uint32_t kFeatureBackgroundWindowWidth = 20;
constexpr std::uint32_t kFeatureWindowPerPage = 16;
constexpr std::uint32_t kFeatureColorMatrix = 17;
constexpr std::uint32_t kFeatureMediaCheckAlways = 22;
constexpr std::uint32_t kFeatureSingleScanFlag = 25;
constexpr std::uint32_t kFeatureForwardMultifeed = 35;
constexpr std::uint32_t kFeatureNoLinkRelease = 41;
constexpr std::uint32_t kFeatureNoCalibration = 43;
constexpr std::uint32_t kFeatureModelBuilds = 63;
constexpr std::uint32_t kFeatureLineartPaddingBlack = 34;
constexpr std::uint32_t kFeatureInvertLineartPadding = 61;

constexpr std::uint16_t kExtUltrasonicAreas = 1u << 4;
constexpr std::uint16_t kExtPreview = 1u << 14;
constexpr std::uint32_t kExt2ForwardSkew = 1u << 26;

constexpr std::uint8_t kTypeEopList = 0x42;
constexpr std::uint8_t kTypeSkewAngle = 0xAD;
constexpr std::uint16_t kSkewAngleQualifier = 4;
constexpr std::uint8_t kTypeStrip = 0x97;
constexpr std::uint8_t kTypeUltrasonic = 0x8C;
constexpr std::uint8_t kTypeConvolution = 0xC3;
constexpr std::uint8_t kTypeTuneFront = 0x95;
constexpr std::uint8_t kTypeTuneRear = 0x96;
constexpr std::uint8_t kTypeJpegTables = 0x8B;
constexpr std::uint32_t kMultifeedMark = 0xFF008005;
// A device may list more page ends than one block can hold; past this the
// list is not believed.
constexpr std::size_t kMaxEopList = 256;
constexpr std::int64_t kJpegRemainder = 1234567;

constexpr StatusPair kMultifeedPair{187, 3101};
constexpr StatusPair kSkewPair{253, 2033};
constexpr StatusPair kReadAbortPair{159, 2010};

struct IoThreadStage {
  int stage;
};

bool IsAdf(std::uint8_t method) { return method == 1 || method == 4 || method == 5; }
bool IsDuplexMethod(std::uint8_t method) { return method == 4 || method == 13; }

// The copy of the window last sent, kept across jobs of one opening, with
// the device's reconnection count then: a device opened again since has lost
// it.
struct SentWindow {
  ScanParameter window;
  std::uint32_t reconnections = 0;
};
std::mutex g_last_window_mutex;
std::optional<SentWindow> g_last_window;

void LogWindow(const SetWindowData& data) {
  DebugPrint(kLogLevelCalls, "Dump Window Descriptor");
  DebugHexDump(kLogLevelCalls, data.data(), data.size());
}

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
  void SetUpPage();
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
  void PostEndOfPage(MessagePair message);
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
  pending_message_ = {};
  // Bounded by the areas whatever the device said.
  size = std::min(size, job_.area_size - std::min(offset, job_.area_size));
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

void IoThreadRun::PostEndOfPage(MessagePair message) {
  PacketHeader header;
  header.type = kPacketEndOfPage;
  header.bADFStatus = adf_status_;
  header.message = static_cast<std::uint32_t>(message.status);
  header.dwMessageStatusLong = static_cast<std::uint32_t>(message.code);
  Post(header, nullptr, nullptr);
  job_.front_pipe->IncreasePageCount();
}

void IoThreadRun::PostStatus(StatusPair pair) {
  PacketHeader header;
  header.type = kPacketImage;
  header.bADFStatus = adf_status_;
  header.status = static_cast<std::uint32_t>(pair.status);
  header.dwStatusLong = static_cast<std::uint32_t>(pair.error_code);
  Post(header, nullptr, nullptr);
}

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

void IoThreadRun::SendWindow(const char* line, const ScanParameter& window) {
  const SetWindowData data = MakeSetWindowData(model_.GetWindowDescriptor(window));
  LogWindow(data);
  DebugPrint(kLogLevelCalls, "%s", line);
  Check(io_.SetWindow(data.data(), static_cast<std::uint32_t>(data.size())));
  {
    std::lock_guard lock(g_last_window_mutex);
    g_last_window = SentWindow{window, io_.Reconnections()};
  }
  Driver().device.window_sent = true;
  Driver().device.gamma_sent = false;
}

void IoThreadRun::SendLengthTuning() {
  struct Side {
    std::uint8_t type;
    std::size_t portion;
    std::size_t partner;
  };
  for (const Side side : {Side{kTypeTuneFront, 0, 3}, Side{kTypeTuneRear, 1, 2}}) {
    std::uint8_t data[4];
    WriteBigEndian16(&data[0], job_.tune_lines[side.portion]);
    WriteBigEndian16(&data[2], job_.tune_lines[side.partner]);
    std::uint16_t qualifier = job_.tune_direction[side.portion] & 1;
    std::uint32_t length = 2;
    if (job_.inquiry.Bit(128, 0x10)) {
      qualifier |= static_cast<std::uint16_t>(((job_.tune_direction[side.partner] ^ job_.tune_direction[side.portion]) & 1) << 1);
      length = 4;
    }
    Check(io_.Send10(data, length, side.type, qualifier));
  }
}

void IoThreadRun::SendJpegTables() {
  if (w_.CompressionArgument == 0x80) {
    jpeg_tables_ = AnnexKTables();
    Check(io_.Send10(jpeg_tables_.data(), 128, kTypeJpegTables, 0x0D0A));
  } else {
    Check(io_.Read10Plain(jpeg_tables_.data(), 128, kTypeJpegTables));
  }
}

void IoThreadRun::Calibrate(const ScanParameter& w) {
  CalibrationWindow window;
  window.scan_mode = w.ScanMode;
  window.scan_method = w.ScanMethod;
  window.color_filter = w.ColorFilter;
  window.application_color_filter = job_.app_window.ColorFilter;
  window.preview = (w.ExtScanParam & kExtPreview) != 0;
  Check(DoCalibration(io_, model_, window));
}

// Also the model's software gamma and the job's lists follow the tables sent,
// whichever scan of the job sends them first.
void IoThreadRun::SendGamma(const char* line, const ScanParameter& window) {
  const GammaArea area = PrepareGammaTables(model_, job_.gamma, job_.app_window);
  DebugPrint(kLogLevelCalls, "%s", line);
  Check(SendGammaTables(io_, model_, area, job_.app_window, window));
  Driver().device.gamma_sent = true;
  if (Feature(kFeatureModelBuilds)) model_.UpdateSWGammaTable(area.slots);
  if (job_.refresh_stage_lists) job_.refresh_stage_lists();
}

void IoThreadRun::SendUltrasonicAreas() {
  const auto& areas = Driver().device.ultrasonic_areas;
  for (std::size_t sensor = 0; sensor < Driver().device.ultrasonic_count; ++sensor) {
    std::vector<std::uint8_t> record;
    if (sensor < areas.size() && areas[sensor].size() >= 4) {
      record = areas[sensor];
    } else {
      record.assign(4, 0);
      WriteBigEndian16(record.data(), static_cast<std::uint16_t>(sensor));
    }
    Check(io_.Send10(record.data(), static_cast<std::uint32_t>(record.size()), kTypeUltrasonic, 0));
  }
}

void IoThreadRun::CountPadding() {
  DebugPrint(kLogLevelCalls, "IOThread: Counting Padding Values");
  const ScanParameter& app = job_.app_window;
  PaddingInput in;
  in.scan_mode = app.ScanMode;
  in.scan_method = app.ScanMethod;
  in.bit_per_pixel = app.BitPerPixel;
  in.color_filter = app.ColorFilter;
  in.io_scan_method = w_.ScanMethod;
  BackgroundState& background = Background();
  in.front_line = background.FrontLine();
  in.rear_line = background.RearLine();
  in.background_pixels = background.Pixels();
  for (std::size_t t = 0; t < 8; ++t) in.gamma220[t] = job_.gamma[t][220];
  in.software_gamma = Feature(kFeatureModelBuilds);
  in.lineart_padding_black = Feature(kFeatureLineartPaddingBlack);
  in.invert_lineart_padding = Feature(kFeatureInvertLineartPadding);
  ScanReader& reader = JobReader();
  PaddingColours colours = ComputePaddingColours(in, {reader.FrontPadding(), reader.RearPadding()});
  if (job_.inquiry.Bit(158, 0x01) && w_.ScanMethod == 4) std::swap(colours.front, colours.rear);
  reader.SetPadding(colours.front, colours.rear);
}

void IoThreadRun::BuildBackground(const BackgroundWindow& window,
                                  const std::function<std::optional<BackgroundSource>()>& source) {
  Background().Build(window, job_.gamma_changed, source);
  // The raster now matches the tables.
  job_.gamma_changed = false;
  if (job_.clear_gamma_changed) job_.clear_gamma_changed();
}

void IoThreadRun::BuildBackgroundFromBlock(std::uint32_t count) {
  const ScanParameter& app = job_.app_window;
  BackgroundWindow window{app.XRes, app.ScanMode, app.ScanMethod, app.byBackgroundLines, app.PixelNum, app.BitPerPixel};
  const std::uint32_t raw = line_bytes_ * w_.byBackgroundLines;
  std::uint32_t front_count = 0;
  const ImageProcessEntry* front_list = nullptr;
  std::uint32_t rear_count = 0;
  const ImageProcessEntry* rear_list = nullptr;
  model_.GetImageProcessList(static_cast<std::uint32_t>(ListKind::kBackgroundFront), front_count, front_list);
  if (app.ScanMethod == 4) {
    model_.GetImageProcessList(static_cast<std::uint32_t>(ListKind::kBackgroundRear), rear_count, rear_list);
  }
  DebugPrint(kLogLevelCalls, "IOThread: ReadBackground");
  BuildBackground(window, [&]() -> std::optional<BackgroundSource> {
    // The head of the block must hold the background lines.
    if (raw == 0 || count < raw) return std::nullopt;
    BackgroundSource source;
    source.front = {job_.front_area, raw};
    source.raw_pixels = w_.PixelNum;
    // Each IO stream brings its own side's background.
    if (two_streams_) source.rear = {job_.rear_area, raw};
    source.front_list = {front_count, reinterpret_cast<const oemdriver::imageproc::ImageProcessEntry*>(front_list)};
    source.rear_list = {rear_count, reinterpret_cast<const oemdriver::imageproc::ImageProcessEntry*>(rear_list)};
    source.rear_into_front = w_.ScanMethod == 4 && app.ScanMethod == 5;
    if (source.rear.empty() && (app.ScanMethod == 4 || source.rear_into_front)) return std::nullopt;
    return source;
  });
}

// A scan of the backing alone, before the job's first sheet.
void IoThreadRun::ScanBackground() {
  DebugPrint(kLogLevelCalls, "IOThread: ScanBackground");
  const ScanParameter& app = job_.app_window;
  const BackgroundWindow window{app.XRes, app.ScanMode, app.ScanMethod, app.byBackgroundLines, app.PixelNum,
                                app.BitPerPixel};
  const std::uint32_t pixels = BackgroundPixelCount(w_, Feature(kFeatureBackgroundWindowWidth),
                                                    job_.inquiry.Word(inquiry_byte::kMaxWidth), model_.GetTransferPixelAlignment(w_));
  const ScanParameter scan = BackgroundScanWindow(w_, job_.inquiry.Word(inquiry_byte::kMaxWidth), pixels);
  const std::size_t side = std::size_t{pixels} * w_.BitPerPixel / 8 * w_.byBackgroundLines;
  const bool duplex = w_.ScanMethod == 4;
  const std::uint32_t mode = job_.duplex_type;
  std::uint32_t front_count = 0, rear_count = 0;
  const ImageProcessEntry* front_list = nullptr;
  const ImageProcessEntry* rear_list = nullptr;
  model_.GetImageProcessList(static_cast<std::uint32_t>(ListKind::kBackgroundFront), front_count, front_list);
  if (app.ScanMethod == 4) {
    model_.GetImageProcessList(static_cast<std::uint32_t>(ListKind::kBackgroundRear), rear_count, rear_list);
  }
  std::vector<std::uint8_t> front;
  std::vector<std::uint8_t> rear;
  BuildBackground(window, [&]() -> std::optional<BackgroundSource> {
    // Interleaved sides come in one stream; modes past those have no layout.
    const bool separate = !duplex || mode == 0 || mode == 4;
    if (duplex && !separate && (mode < 1 || mode > 3)) return std::nullopt;
    if (side == 0) return std::nullopt;
    front.assign(separate ? side : 2 * side, 0);
    rear.assign(duplex ? side : 0, 0);
    const bool ok = ScanBackgroundRaw(scan, front, separate ? std::span<std::uint8_t>(rear) : std::span<std::uint8_t>{});
    if (!ok) return std::nullopt;
    if (!separate) {
      std::uint32_t by_lines = 0, lines = 0;
      model_.GetPipeLineCount(by_lines, lines);
      const std::uint32_t line = pixels * w_.BitPerPixel / 8;
      const std::uint32_t unit = mode == 1 ? (by_lines == 1 ? lines * line : lines) : static_cast<std::uint32_t>(side);
      const std::vector<std::uint8_t> stream = front;
      front.resize(side);
      if (!SplitInterleaved(stream, unit, front, rear)) return std::nullopt;
    }
    DumpScanBackground(front, rear, pixels, w_.byBackgroundLines, w_.BitPerPixel);
    BackgroundSource source;
    source.front = front;
    source.rear = rear;
    source.raw_pixels = pixels;
    source.front_list = {front_count, reinterpret_cast<const oemdriver::imageproc::ImageProcessEntry*>(front_list)};
    source.rear_list = {rear_count, reinterpret_cast<const oemdriver::imageproc::ImageProcessEntry*>(rear_list)};
    source.rear_into_front = duplex && app.ScanMethod == 5;
    return source;
  });
}

// Window, calibration, matrix and gamma as the background scan needs them,
// then one scan read whole; the unit is released whatever the read gave.
bool IoThreadRun::ScanBackgroundRaw(const ScanParameter& scan, std::span<std::uint8_t> front,
                                    std::span<std::uint8_t> rear) {
  try {
    bool same_window = false;
    {
      std::lock_guard lock(g_last_window_mutex);
      same_window = g_last_window && SameRecord(g_last_window->window, scan) &&
                    g_last_window->reconnections == io_.Reconnections();
    }
    if (!Driver().device.window_sent || !same_window || !job_.inquiry.Bit(50, 0x02)) {
      SendWindow("Scan Background:Set Window", scan);
    }
    if (Feature(kFeatureCalibratePerPage)) Calibrate(scan);
    if (scan.ScanMode == 6 || Feature(kFeatureColorMatrix)) Check(SendColorMatrix(io_, scan));
    if (!Driver().device.gamma_sent || job_.gamma_changed || !job_.inquiry.Bit(50, 0x04)) {
      SendGamma("Scan background:Send Gamma", scan);
    }
    DebugPrint(kLogLevelCalls, "Scan background: Reserve Unit");
    Check(io_.ReserveUnit());
  } catch (const IoThreadStage&) {
    return false;
  }
  DebugPrint(kLogLevelCalls, "Scan Background: Start Scan");
  bool ok = io_.Scan(model_.GetSpeedModeFlag() != 0, true);
  if (ok) {
    // The rear-only form brings its one side as the rear.
    std::uint8_t* to_front = scan.ScanMethod == 12 ? nullptr : front.data();
    std::uint8_t* to_rear = scan.ScanMethod == 12 ? front.data() : rear.empty() ? nullptr : rear.data();
    const auto size = static_cast<std::uint32_t>(front.size());
    std::uint32_t count = 0;
    ok = Feature(kFeatureModelBuilds) ? io_.ReadImageEx(to_front, to_rear, size, 0, &count)
                                      : io_.ReadImage(to_front, to_rear, size, 0, &count);
    // A device that ends the page with the last line still gave it whole.
    if (!ok && io_.GetErrorCode() == kErrorEndOfPage && count == size) ok = true;
    if (ok && count != size) ok = false;
  }
  const ErrorCode code = io_.GetErrorCode();
  io_.ReleaseUnit(0);
  if (!ok) {
    DebugPrint(kLogLevelCalls, "Scan background: failed with %d", code);
    io_.SetErrorCode(kErrorNone);
  }
  return ok;
}

void IoThreadRun::SetUpJob() {
  stage_ = 0;
  adf_status_ = job_.adf_status;
  line_bytes_ = std::uint32_t{w_.BitPerPixel} * w_.PixelNum / 8;
  const bool duplex = IsDuplexMethod(w_.ScanMethod);
  two_streams_ = duplex && job_.duplex_type == 0 && job_.rear_pipe != nullptr;
  read_mode_ = two_streams_ ? 2 : (w_.ScanMethod == 5 || w_.ScanMethod == 12) ? 1 : 0;
  expected_ = duplex && job_.duplex_type >= 1 && job_.duplex_type <= 3 ? 2 * job_.page_data_size : job_.page_data_size;
  forward_multifeed_ = Feature(kFeatureForwardMultifeed) && !job_.continuous;
  forward_skew_ = (w_.ExtScanParam2 & kExt2ForwardSkew) != 0 && !job_.continuous;
  page_limit_ = w_.byPagesThisJob;
  if (duplex && job_.duplex_type <= 3) page_limit_ = (page_limit_ + 1) / 2;
  const bool adf = IsAdf(w_.ScanMethod);

  if (adf && Feature(kFeatureScanBackground) && w_.byBackgroundLines > 0) ScanBackground();
  bool same_window = false;
  {
    std::lock_guard lock(g_last_window_mutex);
    same_window = g_last_window && SameRecord(g_last_window->window, w_) &&
                  g_last_window->reconnections == io_.Reconnections();
  }
  if (!Driver().device.window_sent || !same_window || !job_.inquiry.Bit(50, 0x02) || Feature(kFeatureWindowPerPage)) {
    SendWindow("IOThread : Set Window", w_);
  }
  if (adf && job_.inquiry.Bit(94, 0x04)) SendLengthTuning();
  if (job_.jpeg) SendJpegTables();
  if (!Feature(kFeatureNoCalibration)) Calibrate(w_);
  if (w_.ScanMode == 6 || Feature(kFeatureColorMatrix)) Check(SendColorMatrix(io_, w_));
  if (!Driver().device.gamma_sent || job_.gamma_changed || !job_.inquiry.Bit(50, 0x04)) {
    SendGamma("IOThread:Send Gamma", w_);
  }
  if (adf && job_.inquiry.Bit(94, 0x02)) {
    const std::uint8_t zero = 0;
    Check(io_.Send10(&zero, 1, kTypeStrip, job_.strip_color));
  }
  if (job_.convolution) {
    Check(io_.Send10(job_.convolution->data(), static_cast<std::uint32_t>(job_.convolution->size()), kTypeConvolution, 0));
  }
  if (adf && (w_.ExtScanParam & kExtUltrasonicAreas) != 0 && job_.inquiry.Bit(133, 0x04)) SendUltrasonicAreas();
  if (adf && !Feature(kFeatureScanBackground) && w_.byBackgroundLines > 0 && !Feature(kFeatureModelBuilds)) {
    DebugPrint(kLogLevelCalls, "IOThread: ReadBackground");
    // The raw background comes from the device in its own read.
    const ScanParameter& app = job_.app_window;
    BackgroundWindow window{app.XRes, app.ScanMode, app.ScanMethod, app.byBackgroundLines, app.PixelNum, app.BitPerPixel};
    std::vector<std::uint8_t> front(std::size_t{line_bytes_} * w_.byBackgroundLines);
    std::vector<std::uint8_t> rear;
    BuildBackground(window, [&]() -> std::optional<BackgroundSource> {
      if (!io_.Read10Plain(front.data(), static_cast<std::uint32_t>(front.size()), 0x9B)) return std::nullopt;
      BackgroundSource source;
      source.front = front;
      source.raw_pixels = w_.PixelNum;
      // Only a two-sided window has a rear strip to read; a one-sided scan
      // asking for one would fail the whole background.
      if (w_.ScanMethod == 4 && (job_.duplex_type == 0 || job_.duplex_type == 4)) {
        rear.resize(front.size());
        if (!io_.Read10Plain(rear.data(), static_cast<std::uint32_t>(rear.size()), 0x9B)) return std::nullopt;
        source.rear = rear;
      }
      return source;
    });
  }
  if (adf && !Feature(kFeatureModelBuilds)) CountPadding();
}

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

void IoThreadRun::SetUpPage() {
  stage_ = 1;
  if (Feature(kFeatureWindowPerPage) && scan_counter_ > 1) {
    SendWindow("IOThread : Set Window", w_);
    if (Feature(kFeatureCalibratePerPage) && !Feature(kFeatureNoCalibration)) Calibrate(w_);
  }
  if (Feature(kFeatureWindowPerPage) && (w_.ScanMode == 6 || Feature(kFeatureColorMatrix))) {
    Check(SendColorMatrix(io_, w_));
  }
  DebugPrint(kLogLevelCalls, "IOThread: Reserve Unit");
  Check(io_.ReserveUnit());
  DebugPrint(kLogLevelCalls, "IOThread: Start Scan");
  Check(io_.Scan(model_.GetSpeedModeFlag() != 0, SingleScanFlag()));
}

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
  PostEndOfPage(message);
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

bool IoThreadRun::ScanOnePage() {
  stage_ = 1;
  ++scan_counter_;
  DeleteScanDumps();
  DebugPrint(kLogLevelCalls, "IOThread: Wait Pipe");
  if (job_.front_pipe->IsHighUsage()) Check(job_.front_pipe->WaitLowUsage());
  multifeed_seen_ = skew_seen_ = user_cancel_ = io_error_cancel_ = page_failed_ = false;
  multifeed_passed_on_ = false;
  page_status_ = {};
  page_ended_by_eop_ = false;
  SetUpPage();

  stage_ = 2;
  remaining_ = job_.jpeg ? kJpegRemainder : expected_;
  PostHeldRest();
  const bool bounded = !job_.continuous && !job_.open_length && !job_.jpeg;
  bool ended = false;
  while (!ended) {
    // Never more than the page still holds, never less than nothing.
    std::uint32_t request = job_.transfer_size;
    if (bounded) request = static_cast<std::uint32_t>(std::min<std::int64_t>(request, std::max<std::int64_t>(remaining_, 0)));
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
        PostEndOfPage({});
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
  if (!ReleaseAndCheck(goes_on)) {
    if (goes_on) reason = "Have Error (After Release/MediaCheck)";
    goes_on = false;
  } else if (goes_on && (adf_status_ & 0x01) == 0) {
    reason = "No paper in ADF";
    goes_on = false;
  }
  DebugPrint(kLogLevelCalls, "IOThread: Do End Job, Reason = %s", reason != nullptr ? reason : "?");
  ReadSkewAngle(false);

  if (user_cancel_ && !io_error_cancel_) PostStatus(kReadAbortPair);
  if (!page_ended_by_eop_) PostEndOfPage({});
  PostRelease(!goes_on);
  return goes_on;
}

void IoThreadRun::Abandon() {
  DebugPrint(kLogLevelCalls, "IOTHREAD: Get Exception stage %d", stage_);
  DebugPrint(kLogLevelCalls, "IOTHREAD: Get Exception stage Scanning Withdraw paper");
  const StatusPair failure = user_cancel_ ? kReadAbortPair : CommandPair();
  const ErrorCode code = io_.GetErrorCode();
  io_.ReleaseUnit(1);
  io_.SetErrorCode(code);
  try {
    PostStatus(failure.status != 0 ? failure : StatusPairFor(kErrorUnknown));
    PacketHeader release;
    release.type = kPacketReleaseUnit;
    release.bADFStatus = adf_status_;
    release.last = 1;
    Post(release, nullptr, nullptr);
  } catch (const IoThreadStage&) {
    // The pipes are closed: the job is being torn down already.
  }
}

void IoThreadRun::Run() {
  try {
    SetUpJob();
    while (ScanOnePage()) {
    }
    stage_ = 4;
  } catch (const IoThreadStage&) {
    Abandon();
  } catch (const IoFailure& failure) {
    io_.SetErrorCode(failure.code);
    Abandon();
  } catch (const std::bad_alloc&) {
    io_.SetErrorCode(kErrorAllocateMemory);
    Abandon();
  }
}

}  // namespace

void ForgetLastWindowSent() {
  std::lock_guard lock(g_last_window_mutex);
  g_last_window.reset();
}

void IOThread(IoThreadJob& job) {
  RegisterLogThread(CurrentLogThreadId());
  {
    IoThreadRun run(job);
    run.Run();
  }
  // Whatever happened, a caller waiting for the background raster wakes.
  Background().MarkReady();
  UnregisterLogThread(CurrentLogThreadId());
}

}  // namespace oem
