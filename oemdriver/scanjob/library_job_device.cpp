// The current device, model and settings as the engine's job device.
#include "oemdriver/scanjob/library_job_device.h"

#include "oemdriver/background/background_state.h"
#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/device_tables.h"
#include "oemdriver/driver/driver_state.h"
#include "oemdriver/iothread/io_thread_entry.h"
#include "oemdriver/reader/scan_reader.h"

namespace oem {

namespace {

// Connects the scan engine to the driver's current device, model and stored settings. BeginJob
// takes the device and EndJob gives it back, with locked_ recording whether a job holds it.
// DescribeJob hands the accepted window to the model, reads back what the model derives from it,
// and configures JobReader() to match. A call that fails returns false and puts its reason in the
// caller's StatusPair.
constexpr std::uint32_t kFeatureNoBothSides = 45;
constexpr std::uint32_t kFeaturePlainDuplexUnit = 50;
constexpr StatusPair kNoScanner{kStatusNotFindScanner, static_cast<std::int32_t>(kErrorNotFindScanner)};
constexpr StatusPair kRefused{kStatusParameterCheck, static_cast<std::int32_t>(kErrorParameterCheck)};

JobWindow ToJobWindow(const ScanParameter& p) {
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

std::unique_ptr<oemdriver::imageproc::ImageProcessStageList> BuildList(const CScanner& model, ListKind kind,
                                                                        StatusPair& failure) {
  std::uint32_t count = 0;
  const ImageProcessEntry* entries = nullptr;
  model.GetImageProcessList(static_cast<std::uint32_t>(kind), count, entries);
  // An empty list is no failure: null comes back with failure untouched. DescribeJob therefore
  // tests failure.status, not the pointer, and needs it to be 0 on entry.
  if (count == 0) return nullptr;
  auto list = std::make_unique<oemdriver::imageproc::ImageProcessStageList>();
  if (!list->Setup(count, entries)) {
    failure = {static_cast<std::int32_t>(list->Status()), static_cast<std::int32_t>(list->Error())};
    return nullptr;
  }
  return list;
}

}  // namespace

ScanEngine& LibraryEngine() {
  static LibraryJobDevice device;
  static ScanEngine engine(device, &JobReader());
  // The engine is constructed with the device, so the device can learn the engine's address only
  // afterwards. IoThread() dereferences it. Later calls store the same pointer again.
  device.SetEngine(&engine);
  return engine;
}

bool LibraryJobDevice::BeginJob(StatusPair& failure) {
  DriverState& driver = Driver();
  if (!driver.HasCurrent()) {
    failure = kNoScanner;
    return false;
  }
  IoObject& io = *driver.current_io;
  if (!io.PrepareReadImage() || !io.IoLockStart()) {
    failure = StatusPairFor(io.GetErrorCode());
    return false;
  }
  locked_ = true;
  return true;
}

void LibraryJobDevice::EndJob() {
  DriverState& driver = Driver();
  // Undoes BeginJob in reverse order, and only while locked_ is set, so a second EndJob does not
  // touch the device.
  if (driver.current_io != nullptr && locked_) {
    driver.current_io->IoLockEnd();
    driver.current_io->FinishReadImage();
  }
  locked_ = false;
}

JobWindow LibraryJobDevice::StoredWindow() { return ToJobWindow(Driver().scan.Parameter()); }

bool LibraryJobDevice::MediaCheck(std::uint8_t& adf_status, StatusPair& failure) {
  DriverState& driver = Driver();
  if (!driver.HasCurrent()) {
    failure = kNoScanner;
    return false;
  }
  IoObject& io = *driver.current_io;
  // Outside a job the check takes the device for itself.
  const bool own_lock = !locked_;
  if (own_lock && !io.IoLockStart()) {
    failure = StatusPairFor(io.GetErrorCode());
    return false;
  }
  std::uint8_t status = 0;
  const bool ok = io.MediaCheck(0, 1, &status);
  // Released before the result is tested, so a failed check gives the lock back too. Inside a job
  // the lock stays with the job until EndJob.
  if (own_lock) io.IoLockEnd();
  if (!ok) {
    failure = StatusPairFor(io.GetErrorCode());
    return false;
  }
  adf_status = status;
  return true;
}

bool LibraryJobDevice::EnsureLampReady(StatusPair& failure) {
  // The qualified name picks the free function; unqualified, it would find this member instead.
  const ErrorCode code = oem::EnsureLampReady(*Driver().current_io);
  if (code == kErrorNone) return true;
  failure = StatusPairFor(code);
  return false;
}

bool LibraryJobDevice::DescribeJob(JobDescription& job, StatusPair& failure) {
  DriverState& driver = Driver();
  CScanner& model = *driver.current_model;
  // A window that failed its check is never scanned.
  const std::optional<ScanParameter> stored = driver.scan.AcceptedParameter();
  if (!stored || !model.SetScanWindow(*stored, driver.scan.Gamma())) {
    failure = kRefused;
    return false;
  }
  // Read after SetScanWindow, because this is the window the model works with. Both it and the
  // accepted window go into the job, and ComputeJobFlags compares its input from the two.
  const ScanParameter& io = model.WorkingScanParameter();
  job.io_window = ToJobWindow(io);
  job.app_window = ToJobWindow(*stored);
  job.model.duplex_type = model.GetDuplexTransferMode();
  job.model.eop_mark = model.UsesEOPMarkShift();
  job.model.line_alignment = model.GetLineAlignment();
  // A zero in this inquiry byte becomes 1, so the alignment is at least 1.
  job.model.inquiry_alignment = std::max<std::uint32_t>(model.Inquiry().Byte(150), 1);
  job.model.base_transfer = model.GetTransferBlockSize();
  job.model.no_both_sides_transfer = model.IsFeatureSupported(kFeatureNoBothSides);
  job.model.plain_duplex_unit = model.IsFeatureSupported(kFeaturePlainDuplexUnit);
  std::uint32_t flag = 0;
  std::uint32_t lines = 0;
  model.GetPipeLineCount(flag, lines);
  // With the flag set, the line count becomes bytes: 8 lines of 2550 pixels at 24 bits give 8 *
  // (24 * 2550 / 8) = 61200. The division is done per line and drops a partial byte. Without the
  // flag the number is used as it comes.
  job.interleave_unit = flag != 0 ? lines * (std::uint32_t{io.BitPerPixel} * io.PixelNum / 8) : lines;
  const BatchScanParameter batch = driver.scan.Batch();
  job.batch = {batch.dwReferencePageCount, batch.dwMaximumCachePage, batch.dwMaximumCacheSize};
  job.swap_sides = model.Inquiry().Bit(158, 0x01);
  job.front_list = BuildList(model, ListKind::kFront, failure);
  if (failure.status != 0) return false;
  // Needs both windows and the model fields filled above; its TwoSides result decides whether a
  // rear list is built.
  const JobFlags flags = ComputeJobFlags(job.io_window, job.app_window, job.model);
  if (flags.TwoSides) {
    job.rear_list = BuildList(model, ListKind::kRear, failure);
    if (failure.status != 0) return false;
  }

  // Reached only once the window and stage lists have succeeded, so a refused job leaves the
  // reader's configuration as it was. The format fields come from the stored window, not the
  // model's working one.
  ReaderJob reader;
  reader.continuous = flags.ContinuousScan;
  reader.two_sides = flags.TwoSides;
  reader.transfer_both_sides = flags.TransferBothSides;
  reader.rear_only = flags.RearOnly;
  reader.scan_mode = stored->ScanMode;
  reader.bit_per_pixel = stored->BitPerPixel;
  reader.scan_method = stored->ScanMethod;
  reader.pixel_num = stored->PixelNum;
  reader.duplex_multifeed_mode = model.GetDuplexMultiFeedMode();
  reader.continuous_skips_stage = model.IsFeatureSupported(13);
  JobReader().ConfigureJob(reader);
  Background().ResetReady();
  return true;
}

std::uint32_t LibraryJobDevice::DuplexMultiFeedMode() {
  // Without a current model the answer is 0.
  return Driver().current_model != nullptr ? Driver().current_model->GetDuplexMultiFeedMode() : 0;
}

IoThreadEntry LibraryJobDevice::IoThread() { return MakeIoThreadEntry(*engine_); }

}  // namespace oem
