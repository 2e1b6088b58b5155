// The engine as the library runs it (see library_job.h).
#include "oemdriver/engine/library_job.h"

#include "oemdriver/background/background_state.h"
#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/device_tables.h"
#include "oemdriver/driver/driver_state.h"
#include "oemdriver/driver/export_frame.h"
#include "oemdriver/engine/io_thread.h"
#include "oemdriver/imageproc/stage_list_log.h"
#include "oemdriver/iothread/feed_stop.h"
#include "oemdriver/reader/scan_reader.h"

namespace oem {

namespace {

constexpr StatusPair kNoScanner{kStatusNotFindScanner, static_cast<std::int32_t>(kErrorNotFindScanner)};
constexpr StatusPair kRefused{kStatusParameterCheck, static_cast<std::int32_t>(kErrorParameterCheck)};
constexpr std::size_t kInquiryAlignment = 150;
constexpr std::size_t kInquirySides = 158;
constexpr std::uint32_t kFeatureNoBothSides = 45;
constexpr std::uint32_t kFeaturePlainDuplexUnit = 50;

// Serves both the accepted window and the model's working window, so a job's two windows carry the
// same fields and can differ only in their values.
JobWindow WindowOf(const ScanParameter& p) {
  JobWindow w;
  w.PixelNum = p.PixelNum;
  w.LineNum = p.LineNum;
  w.HiWordLineNum = p.HiWordLineNum;
  w.YRes = p.YRes;
  w.BitPerPixel = p.BitPerPixel;
  w.ScanMode = p.ScanMode;
  w.ScanMethod = p.ScanMethod;
  w.byPagesThisJob = p.byPagesThisJob;
  w.EnableBatchScan = p.EnableBatchScan;
  w.ExtScanParam = p.ExtScanParam;
  w.ExtScanParam2 = p.ExtScanParam2;
  return w;
}

// One side's list as the model built it; false with the list's pair.
bool BuildList(const CScanner& model, ListKind kind,
               std::unique_ptr<oemdriver::imageproc::ImageProcessStageList>& list, StatusPair& failure) {
  std::uint32_t count = 0;
  const ImageProcessEntry* entries = nullptr;
  model.GetImageProcessList(static_cast<std::uint32_t>(kind), count, entries);
  DebugPrint(1, kind == ListKind::kFront ? "Front Page Image Process Count = %i" : "Rear Page Image Process Count = %i",
             count);
  oemdriver::imageproc::LogImageProcessStages(1, count, entries);
  // The list is made afresh even for a count of zero, so after a true return the side has a list
  // object.
  list = std::make_unique<oemdriver::imageproc::ImageProcessStageList>();
  // The reason of a refusal is kept inside the list itself, so it is copied into the pair here,
  // before the caller drops the list.
  if (list->Setup(count, entries)) return true;
  failure = {static_cast<std::int32_t>(list->Status()), static_cast<std::int32_t>(list->Error())};
  return false;
}

}  // namespace

bool LibraryJobDevice::BeginJob(StatusPair& failure) {
  DriverState& driver = Driver();
  if (!driver.HasCurrent()) {
    failure = kNoScanner;
    return false;
  }
  IoObject& io = *driver.current_io;
  // The hold is the job's: whichever thread ends the job gives it back.
  if (const LockResult start = io.IoJobLockStart(); !start) {
    failure = StatusPairFor(start.code);
    return false;
  }
  // MediaCheck reads this to know that the lock is already held, and EndJob to know that there is
  // one to give back.
  locked_ = true;
  if (!io.PrepareReadImage()) {
    failure = StatusPairFor(io.GetErrorCode());
    return false;
  }
  return true;
}

void LibraryJobDevice::EndJob() {
  DriverState& driver = Driver();
  if (driver.current_io != nullptr) {
    // FinishReadImage runs while the job's lock is still held. The lock is then given back only if
    // BeginJob took it, and clearing locked_ keeps a second EndJob from unlocking twice.
    driver.current_io->FinishReadImage();
    if (locked_) driver.current_io->IoJobLockEnd();
  }
  locked_ = false;
}

// The window as stored, before any check. The engine needs its ScanMethod early, to decide whether
// to look for paper; DescribeJob later works from the accepted window instead.
JobWindow LibraryJobDevice::StoredWindow() { return WindowOf(Driver().scan.Parameter()); }

bool LibraryJobDevice::MediaCheck(std::uint8_t& adf_status, StatusPair& failure) {
  DriverState& driver = Driver();
  if (!driver.HasCurrent()) {
    failure = kNoScanner;
    return false;
  }
  IoObject& io = *driver.current_io;
  // Inside a job the engine holds the device already.
  const bool take = !locked_;
  if (take) {
    if (const LockResult start = io.IoLockStart(); !start) {
      failure = StatusPairFor(start.code);
      return false;
    }
  }
  const bool ok = io.MediaCheck(0, 1, &adf_status);
  // The code is fetched before the lock is given back, so that it belongs to this check and not to
  // a later user of the device.
  if (!ok) failure = StatusPairFor(io.GetErrorCode());
  if (take) io.IoLockEnd();
  return ok;
}

bool LibraryJobDevice::EnsureLampReady(StatusPair& failure) {
  DriverState& driver = Driver();
  if (!driver.HasCurrent()) {
    failure = kNoScanner;
    return false;
  }
  // The qualifier is needed: inside the class the plain name would find this method rather than
  // the free function that does the work.
  const ErrorCode code = oem::EnsureLampReady(*driver.current_io);
  if (code != 0) failure = StatusPairFor(code);
  return code == 0;
}

// Works in a fixed order: take the accepted window, let the model derive its own from it, copy
// what sizes the job, build the stage lists, and set up the reader last. A false return always
// comes with a pair in failure.
bool LibraryJobDevice::DescribeJob(JobDescription& job, StatusPair& failure) {
  DriverState& driver = Driver();
  if (!driver.HasCurrent()) {
    failure = kNoScanner;
    return false;
  }
  // A window the check refused is never scanned.
  std::optional<ScanParameter> accepted = driver.scan.AcceptedParameter();
  if (!accepted) {
    DebugPrint(1, "StartJob: the stored scan parameter did not pass the check");
    failure = kRefused;
    return false;
  }
  CScanner& model = *driver.current_model;
  // Must come before WorkingScanParameter is read below, which returns the window the model
  // derives from this one.
  if (!model.SetScanWindow(*accepted, driver.scan.Gamma())) {
    failure = kRefused;
    return false;
  }
  // Replaces the stored window the engine had put here, so the job is sized from the values that
  // passed the check.
  job.app_window = WindowOf(*accepted);
  job.io_window = WindowOf(model.WorkingScanParameter());
  job.model.duplex_type = model.GetDuplexTransferMode();
  job.model.eop_mark = model.UsesEOPMarkShift();
  job.model.line_alignment = model.GetLineAlignment();
  job.model.inquiry_alignment = model.Inquiry().Byte(kInquiryAlignment);
  job.model.base_transfer = model.GetTransferBlockSize();
  job.model.no_both_sides_transfer = model.IsFeatureSupported(kFeatureNoBothSides);
  job.model.plain_duplex_unit = model.IsFeatureSupported(kFeaturePlainDuplexUnit);
  const BatchScanParameter batch = driver.scan.Batch();
  job.batch = {batch.dwReferencePageCount, batch.dwMaximumCachePage, batch.dwMaximumCacheSize};
  job.swap_sides = model.Inquiry().Bit(kInquirySides, 0x01);
  job.read_wait_ms = driver.io_timings.read_wait_ms;
  std::uint32_t by_lines = 0;
  std::uint32_t lines = 0;
  model.GetPipeLineCount(by_lines, lines);
  // Rounds down to whole bytes: 2480 pixels at 24 bits give 59520 / 8 = 7440 bytes a line, and at
  // 1 bit 310.
  const std::uint32_t line_bytes = std::uint32_t{job.io_window.BitPerPixel} * job.io_window.PixelNum / 8;
  // When by_lines is 1 the unit is a block of whole lines, for example 16 lines of 7440 bytes =
  // 119040; otherwise it is a single line.
  job.interleave_unit = by_lines == 1 ? lines * line_bytes : line_bytes;
  if (!BuildList(model, ListKind::kFront, job.front_list, failure)) return false;
  const bool duplex = job.io_window.ScanMethod == 4 || job.io_window.ScanMethod == 13;
  // For the other scan methods the rear list is left as the caller passed it, and only the front
  // list can fail the job.
  if (duplex && !BuildList(model, ListKind::kRear, job.rear_list, failure)) return false;

  // The reader serves this job's sides; the background is built again.
  const JobFlags flags = ComputeJobFlags(job.io_window, job.app_window, job.model);
  // Filled only after the last possible refusal, so a job that is turned down leaves the reader's
  // setup and the background as they were. The engine computes its flags from the same two
  // windows, which keeps reader and job in agreement.
  ReaderJob reader;
  reader.continuous = flags.ContinuousScan;
  reader.two_sides = flags.TwoSides;
  reader.transfer_both_sides = flags.TransferBothSides;
  reader.rear_only = flags.RearOnly;
  // These four come from the accepted window; the model's working window may hold other values for
  // them.
  reader.scan_mode = accepted->ScanMode;
  reader.bit_per_pixel = accepted->BitPerPixel;
  reader.scan_method = accepted->ScanMethod;
  reader.pixel_num = accepted->PixelNum;
  reader.duplex_multifeed_mode = model.GetDuplexMultiFeedMode();
  reader.continuous_skips_stage = model.IsFeatureSupported(13);
  JobReader().ConfigureJob(reader);
  Background().ResetReady();
  return true;
}

// Without a model the answer is 0, which makes EndFrontPage report a multi-feed message on the
// front page and forward nothing to the rear.
std::uint32_t LibraryJobDevice::DuplexMultiFeedMode() {
  DriverState& driver = Driver();
  return driver.current_model != nullptr ? driver.current_model->GetDuplexMultiFeedMode() : 0;
}

IoThreadEntry LibraryJobDevice::IoThread() { return [](ScanJob& job) { IOThread(job); }; }

bool LibraryJobDevice::NoFurtherSheet() {
  const DriverState& driver = Driver();
  // The request is looked up by the device's serial number, so it is tied to the device and not to
  // this job. With no device the answer is false and the start goes on.
  return driver.current_io != nullptr && FeedStopAsked(driver.current_io->DeviceRecord().Serial());
}

namespace {

// GetBackgroundRaster before the first page starts the job the raster
// belongs to, as StartScan would.
bool StartJobForBackground() {
  ScanEngine& engine = Engine();
  // Returns true at once when a job is already running. No page is counted here: the StartScan
  // that follows finds the job working and only starts its page.
  const bool started = engine.StartJob();
  if (started) {
    // A new job starts with clear pairs.
    Driver().ClearStatusAndMessage();
  } else {
    // A failed start may still hold the device, and EndJob gives it back. It leaves the status of
    // the failed start in place, which is why the status can be read on the next line.
    engine.EndJob();
    if (engine.Status().status != 0) Driver().SetJobStatus(engine.Status());
  }
  // Copied on both outcomes, so the driver's flag also drops when the start failed.
  Driver().APjobWorking = engine.APjobWorking();
  return started;
}

}  // namespace

ScanEngine& Engine() {
  static LibraryJobDevice device;
  // Declared after the device, so at exit the engine is destroyed first; its destructor may still
  // call the device's EndJob.
  static ScanEngine engine(device, &JobReader());
  // Runs once, on the first call of Engine(). Until then the background has no way to start a job
  // through this hook.
  static const bool background_hooked = [] {
    Background().start_job_if_idle = StartJobForBackground;
    return true;
  }();
  (void)background_hooked;
  return engine;
}

int RunEngineExport(const char* name, const std::function<int(ScanEngine&)>& call) {
  DebugPrint(kLogLevelCalls, "=> %s", name);
  ScanEngine& engine = Engine();
  int result = GuardExport([&] { return call(engine); });
  // The status is passed on only when the call failed, but a message is passed on whatever the
  // result. A multi-feed message, for instance, can come with result 0 and an empty status, and
  // then only the message reaches the driver.
  if (result == 0 && engine.Status() != StatusPair{}) Driver().SetJobStatus(engine.Status());
  if (engine.Message() != MessagePair{}) Driver().SetMessage(engine.Message());
  DebugPrint(kLogLevelCalls, "<= %s ret = %d", name, result);
  return result;
}

}  // namespace oem
