// The engine as the library runs it (see library_job.h).
#include "oemdriver/engine/library_job.h"

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/driver_state.h"
#include "oemdriver/driver/export_frame.h"
#include "oemdriver/engine/io_thread.h"
#include "oemdriver/reader/scan_reader.h"

namespace oem {

namespace {

constexpr StatusPair kNoScanner{kStatusNotFindScanner, static_cast<std::int32_t>(kErrorNotFindScanner)};

}  // namespace

bool LibraryJobDevice::BeginJob(StatusPair& failure) {
  DriverState& driver = Driver();
  if (!driver.HasCurrent()) {
    failure = kNoScanner;
    return false;
  }
  IoObject& io = *driver.current_io;
  if (!io.IoLockStart()) {
    failure = StatusPairFor(io.GetErrorCode());
    return false;
  }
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
    driver.current_io->FinishReadImage();
    if (locked_) driver.current_io->IoLockEnd();
  }
  locked_ = false;
}

JobWindow LibraryJobDevice::StoredWindow() { return {}; }

bool LibraryJobDevice::MediaCheck(std::uint8_t& adf_status, StatusPair& failure) {
  DriverState& driver = Driver();
  if (!driver.HasCurrent()) {
    failure = kNoScanner;
    return false;
  }
  IoObject& io = *driver.current_io;
  // Inside a job the engine holds the device already.
  const bool take = !locked_;
  if (take && !io.IoLockStart()) {
    failure = StatusPairFor(io.GetErrorCode());
    return false;
  }
  const bool ok = io.MediaCheck(0, 1, &adf_status);
  if (!ok) failure = StatusPairFor(io.GetErrorCode());
  if (take) io.IoLockEnd();
  return ok;
}

bool LibraryJobDevice::EnsureLampReady(StatusPair&) { return true; }

bool LibraryJobDevice::DescribeJob(JobDescription&, StatusPair& failure) {
  DebugPrint(1, "StartJob: no scan window derived for this model");
  failure = {kStatusParameterCheck, static_cast<std::int32_t>(kErrorParameterCheck)};
  return false;
}

std::uint32_t LibraryJobDevice::DuplexMultiFeedMode() {
  DriverState& driver = Driver();
  return driver.current_model != nullptr ? driver.current_model->GetDuplexMultiFeedMode() : 0;
}

IoThreadEntry LibraryJobDevice::IoThread() { return [](ScanJob& job) { IOThread(job); }; }

void LibraryPageReader::Views(DataPipe* front, DataPipe* rear) {
  front_ = front != nullptr ? std::make_unique<PipeView<DataPipe>>(*front) : nullptr;
  rear_ = rear != nullptr ? std::make_unique<PipeView<DataPipe>>(*rear) : nullptr;
}

void LibraryPageReader::BeginJob(const ScanJob& job) {
  const JobDescription& d = job.Description();
  ReaderJob reader;
  reader.continuous = job.Flags().ContinuousScan;
  reader.two_sides = job.Flags().TwoSides;
  reader.transfer_both_sides = job.Flags().TransferBothSides;
  reader.rear_only = job.Flags().RearOnly;
  reader.scan_mode = d.app_window.ScanMode;
  reader.bit_per_pixel = d.app_window.BitPerPixel;
  reader.scan_method = d.app_window.ScanMethod;
  reader.pixel_num = d.app_window.PixelNum;
  DriverState& driver = Driver();
  reader.duplex_multifeed_mode = driver.current_model != nullptr ? driver.current_model->GetDuplexMultiFeedMode() : 0;
  JobReader().ConfigureJob(reader);
}

void LibraryPageReader::ResetForContinuous(DataPipe* front, DataPipe* rear, std::uint8_t adf_status) {
  Views(front, rear);
  JobReader().SetRearPagePending(false);
  JobReader().ResetForContinuous(front_.get(), rear_.get(), adf_status);
}

void LibraryPageReader::StartFrontPage(DataPipe* front, DataPipe* rear, std::uint8_t adf_status) {
  Views(front, rear);
  JobReader().SetRearPagePending(false);
  JobReader().StartFrontPage(front_.get(), rear_.get(), adf_status);
}

void LibraryPageReader::StartRearPage(DataPipe* rear, std::uint8_t adf_status) {
  // The front view stays: the reader keeps what it counted of the sheet.
  rear_ = rear != nullptr ? std::make_unique<PipeView<DataPipe>>(*rear) : nullptr;
  JobReader().SetRearPagePending(true);
  JobReader().StartRearPage(rear_.get(), adf_status);
}

void LibraryPageReader::WithdrawBuffer() { JobReader().WithdrawBuffer(); }

void LibraryPageReader::AddRearPageBytes(std::uint64_t bytes) { JobReader().AddRearPageBytes(bytes); }

std::optional<PacketHeader> LibraryPageReader::TakeConsumedRelease() { return JobReader().TakeConsumedRelease(); }

ScanEngine& Engine() {
  static LibraryJobDevice device;
  static LibraryPageReader reader;
  static ScanEngine engine(device, &reader);
  return engine;
}

int RunEngineExport(const char* name, const std::function<int(ScanEngine&)>& call) {
  DebugPrint(kLogLevelCalls, "=> %s", name);
  ScanEngine& engine = Engine();
  int result = GuardExport([&] { return call(engine); });
  if (result == 0 && engine.Status() != StatusPair{}) Driver().SetStatus(engine.Status());
  if (engine.Message() != MessagePair{}) Driver().SetMessage(engine.Message());
  DebugPrint(kLogLevelCalls, "<= %s ret = %d", name, result);
  return result;
}

}  // namespace oem
