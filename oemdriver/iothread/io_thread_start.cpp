// The IO thread's job set-up: window, tuning, gamma, calibration and the
// background scan before the first sheet.
#include "oemdriver/iothread/io_thread_run.h"

namespace oem::iothread {

namespace {

// The copy of the window last sent, kept across jobs of one opening, with
// the device's reconnection count then: a device opened again since has lost
// it.
struct SentWindow {
  // The full record is kept, so a later window can be compared with it field for field through
  // SameRecord before it is sent again.
  ScanParameter window;
  // Value of io_.Reconnections() at the time of sending. A different count later means the device
  // was opened again, so the copy no longer counts as a match.
  std::uint32_t reconnections = 0;
};
// Guards g_last_window, which SendWindow writes, ScanBackgroundRaw and SetUpJob compare, and
// ForgetLastWindowSent clears. It is held only for the copy or the comparison, not during a device
// command.
std::mutex g_last_window_mutex;
std::optional<SentWindow> g_last_window;

void LogWindow(const SetWindowData& data) {
  DebugPrint(kLogLevelCalls, "Dump Window Descriptor");
  DebugHexDump(kLogLevelCalls, data.data(), data.size());
}

}  // namespace

// Sends the window as the model describes it, then records what the device now holds.
// ScanBackgroundRaw and SetUpJob rely on that record to decide whether the next window can be left
// out.
void IoThreadRun::SendWindow(const char* line, const ScanParameter& window) {
  const SetWindowData data = MakeSetWindowData(model_.GetWindowDescriptor(window));
  LogWindow(data);
  DebugPrint(kLogLevelCalls, "%s", line);
  Check(io_.SetWindow(data.data(), static_cast<std::uint32_t>(data.size())));
  {
    // The copy is stored only after Check has passed, so a refused window is not taken later for
    // the one in the device.
    std::lock_guard lock(g_last_window_mutex);
    g_last_window = SentWindow{window, io_.Reconnections()};
  }
  Driver().device.window_sent = true;
  // A new window makes the gamma tables due again: the gamma tests in ScanBackgroundRaw and
  // SetUpJob look at this flag after the window step, so the window must go first.
  Driver().device.gamma_sent = false;
}

void IoThreadRun::SendLengthTuning() {
  struct Side {
    std::uint8_t type;
    std::size_t portion;
    std::size_t partner;
  };
  // Each side pairs its own portion with a partner: the front sends entries 0 and 3, the rear
  // entries 1 and 2.
  for (const Side side : {Side{kTypeTuneFront, 0, 3}, Side{kTypeTuneRear, 1, 2}}) {
    std::uint8_t data[4];
    WriteBigEndian16(&data[0], job_.tune_lines[side.portion]);
    WriteBigEndian16(&data[2], job_.tune_lines[side.partner]);
    std::uint16_t qualifier = job_.tune_direction[side.portion] & 1;
    // With a length of 2 only the side's own value goes out; the partner value already written
    // behind it is sent only when the inquiry bit raises the length to 4.
    std::uint32_t length = 2;
    if (job_.inquiry.Bit(128, 0x10)) {
      // Bit 0 is the side's own direction and bit 1 tells whether the partner's differs.
      // Directions 1 and 0 give 1 | (1 << 1) = 3, while 1 and 1 give 1.
      qualifier |= static_cast<std::uint16_t>(((job_.tune_direction[side.partner] ^ job_.tune_direction[side.portion]) & 1) << 1);
      length = 4;
    }
    Check(io_.Send10(data, length, side.type, qualifier));
  }
}

void IoThreadRun::SendJpegTables() {
  // Argument 0x80 sends the driver's own tables; any other value reads the tables from the device
  // instead. Either way jpeg_tables_ ends up holding the 128 bytes in force for the job.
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
  // The application's filter is passed beside the device's, because the application window and the
  // IO window may differ.
  window.application_color_filter = job_.app_window.ColorFilter;
  window.preview = (w.ExtScanParam & kExtPreview) != 0;
  Check(DoCalibration(io_, model_, window));
}

// Also the model's software gamma and the job's lists follow the tables sent,
// whichever scan of the job sends them first.
void IoThreadRun::SendGamma(const char* line, const ScanParameter& window) {
  // The tables are prepared once, and the same area then serves the device and, with the
  // model-builds feature, the model's software gamma. Both updates follow the checked send, so
  // they don't run for tables the device refused.
  const GammaArea area = PrepareGammaTables(model_, job_.gamma, job_.app_window);
  DebugPrint(kLogLevelCalls, "%s", line);
  Check(SendGammaTables(io_, model_, area, job_.app_window, window));
  Driver().device.gamma_sent = true;
  if (Feature(kFeatureModelBuilds)) model_.UpdateSWGammaTable(area.slots);
  if (job_.refresh_stage_lists) job_.refresh_stage_lists();
}

void IoThreadRun::SendUltrasonicAreas() {
  const auto& areas = Driver().device.ultrasonic_areas;
  // The loop runs over the sensor count, not over the stored areas, so a sensor without a stored
  // area still gets a record.
  for (std::size_t sensor = 0; sensor < Driver().device.ultrasonic_count; ++sensor) {
    std::vector<std::uint8_t> record;
    if (sensor < areas.size() && areas[sensor].size() >= 4) {
      record = areas[sensor];
    } else {
      // A missing or too short area becomes four bytes, the sensor number followed by zeros:
      // sensor 3 gives 00 03 00 00.
      record.assign(4, 0);
      WriteBigEndian16(record.data(), static_cast<std::uint16_t>(sensor));
    }
    Check(io_.Send10(record.data(), static_cast<std::uint32_t>(record.size()), kTypeUltrasonic, 0));
  }
}

// Works out the padding colours from the background lines and the gamma tables and hands them to
// the job's reader. It reads the stored background, so it has to follow the step that builds it.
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
  // Here the device's window counts, not the application's: under this inquiry bit a method 4 scan
  // has the two sides' colours exchanged before the reader gets them.
  if (job_.inquiry.Bit(158, 0x01) && w_.ScanMethod == 4) std::swap(colours.front, colours.rear);
  reader.SetPadding(colours.front, colours.rear);
}

// Shared by the three ways of getting a background: a block already read, a separate scan, and a
// raw read. The source is a callback, so its checks and device reads happen only when Build calls
// it; an empty result means there is no usable raw data.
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
  // Bytes of one side's background at the head of the block: 7656 bytes a line and 8 lines give
  // 61248. A count below this makes the source empty.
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
    // The cast changes the type without converting the entries, so the two declarations of the
    // entry must keep the same layout.
    source.front_list = {front_count, reinterpret_cast<const oemdriver::imageproc::ImageProcessEntry*>(front_list)};
    source.rear_list = {rear_count, reinterpret_cast<const oemdriver::imageproc::ImageProcessEntry*>(rear_list)};
    // Set when the device scans with method 4 but the application asked for method 5. The rear
    // data is then needed although the application's window is not method 4, hence the test on the
    // next line.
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
  // Both buffers are declared outside the lambda, so they still exist when Build works on the
  // source the lambda has returned.
  std::vector<std::uint8_t> front;
  std::vector<std::uint8_t> rear;
  BuildBackground(window, [&]() -> std::optional<BackgroundSource> {
    // Interleaved sides come in one stream; modes past those have no layout.
    const bool separate = !duplex || mode == 0 || mode == 4;
    if (duplex && !separate && (mode < 1 || mode > 3)) return std::nullopt;
    if (side == 0) return std::nullopt;
    // An interleaved stream carries both sides, so the front buffer is made twice as large and the
    // read gets no rear buffer. With separate sides each buffer holds one side.
    front.assign(separate ? side : 2 * side, 0);
    rear.assign(duplex ? side : 0, 0);
    const bool ok = ScanBackgroundRaw(scan, front, separate ? std::span<std::uint8_t>(rear) : std::span<std::uint8_t>{});
    if (!ok) return std::nullopt;
    if (!separate) {
      std::uint32_t by_lines = 0, lines = 0;
      model_.GetPipeLineCount(by_lines, lines);
      const std::uint32_t line = pixels * w_.BitPerPixel / 8;
      // Size of the run of one side before the other follows. In mode 1 the pipe count is either
      // lines or bytes: 16 lines of 7656 bytes give 122496, otherwise the value is taken as bytes.
      // Modes 2 and 3 use a whole side.
      const std::uint32_t unit = mode == 1 ? (by_lines == 1 ? lines * line : lines) : static_cast<std::uint32_t>(side);
      // The split writes into front, so it must read from a copy; front is then cut back to one
      // side.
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
    // The window is left out only if the device has one, it equals this one, no reconnection came
    // between, and the inquiry bit is set. Any doubt sends it again.
    if (!Driver().device.window_sent || !same_window || !job_.inquiry.Bit(50, 0x02)) {
      SendWindow("Scan Background:Set Window", scan);
    }
    if (Feature(kFeatureCalibratePerPage)) Calibrate(scan);
    if (scan.ScanMode == 6 || Feature(kFeatureColorMatrix)) Check(SendColorMatrix(io_, scan));
    // Tested after the window step, since SendWindow clears gamma_sent: a newly sent window is
    // followed by its tables.
    if (!Driver().device.gamma_sent || job_.gamma_changed || !job_.inquiry.Bit(50, 0x04)) {
      SendGamma("Scan background:Send Gamma", scan);
    }
    DebugPrint(kLogLevelCalls, "Scan background: Reserve Unit");
    // Reserving comes last in the block, so a set-up step that fails returns false with no unit to
    // release.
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
    // A read that reports success with fewer bytes than the buffer holds still fails, so no partly
    // filled background reaches the builder.
    if (ok && count != size) ok = false;
  }
  // Taken before ReleaseUnit, which is a device command of its own and could change the code to be
  // logged.
  const ErrorCode code = io_.GetErrorCode();
  io_.ReleaseUnit(0);
  if (!ok) {
    DebugPrint(kLogLevelCalls, "Scan background: failed with %d", code);
    // A failed background read does not end the job, so its error is cleared before the next
    // stages look at the error code.
    io_.SetErrorCode(kErrorNone);
  }
  return ok;
}

// Derives the job's sizes and modes, then sends the set-up in order: background scan, window,
// tuning, calibration, matrix, gamma and the optional tables, and last the raw background and the
// padding. The background scan comes first because it may leave its own window and gamma in the
// device.
void IoThreadRun::SetUpJob() {
  stage_ = 0;
  adf_status_ = job_.adf_status;
  // Bits are multiplied before the division: 1 bit and 2552 pixels give 319 bytes, 24 bits give
  // 7656.
  line_bytes_ = std::uint32_t{w_.BitPerPixel} * w_.PixelNum / 8;
  const bool duplex = IsDuplexMethod(w_.ScanMethod);
  two_streams_ = duplex && job_.duplex_type == 0 && job_.rear_pipe != nullptr;
  // 2 reads both sides through their own streams, 1 stands for methods 5 and 12, and 0 for the
  // rest.
  read_mode_ = two_streams_ ? 2 : (w_.ScanMethod == 5 || w_.ScanMethod == 12) ? 1 : 0;
  // Duplex types 1 to 3 deliver both sides in one stream, so a read must bring twice the page
  // size.
  expected_ = duplex && job_.duplex_type >= 1 && job_.duplex_type <= 3 ? 2 * job_.page_data_size : job_.page_data_size;
  forward_multifeed_ = Feature(kFeatureForwardMultifeed) && !job_.continuous;
  forward_skew_ = (w_.ExtScanParam2 & kExt2ForwardSkew) != 0 && !job_.continuous;
  page_limit_ = w_.byPagesThisJob;
  // The limit becomes a count of sheets, rounded up: 5 pages make 3 sheets, and 0 stays 0.
  if (duplex && job_.duplex_type <= 3) page_limit_ = (page_limit_ + 1) / 2;
  const bool adf = IsAdf(w_.ScanMethod);

  if (adf && Feature(kFeatureScanBackground) && w_.byBackgroundLines > 0) ScanBackground();
  bool same_window = false;
  {
    std::lock_guard lock(g_last_window_mutex);
    same_window = g_last_window && SameRecord(g_last_window->window, w_) &&
                  g_last_window->reconnections == io_.Reconnections();
  }
  // After a background scan with a different window the comparison fails, so the job's own window
  // is sent again, and with it the gamma tables.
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
  // The raw read serves feeder jobs where neither the background scan nor the model-builds feature
  // applies, so a job does not fetch its background twice here.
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
        // The second read uses the same type code as the first, so the order tells the sides
        // apart: front first, then rear.
        rear.resize(front.size());
        if (!io_.Read10Plain(rear.data(), static_cast<std::uint32_t>(rear.size()), 0x9B)) return std::nullopt;
        source.rear = rear;
      }
      return source;
    });
  }
  // Must stay after the background steps, whose lines it reads.
  if (adf && !Feature(kFeatureModelBuilds)) CountPadding();
}

}  // namespace oem::iothread

namespace oem {

// Dropping the copy makes the next comparison fail, so the next job sends its window whatever
// window_sent says.
void ForgetLastWindowSent() {
  std::lock_guard lock(iothread::g_last_window_mutex);
  iothread::g_last_window.reset();
}

}  // namespace oem
