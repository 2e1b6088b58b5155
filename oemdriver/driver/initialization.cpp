// Bringing the driver and the scanner up and down: InitializeDriver,
// InitializeScanner with OpenSelectedDevice, TerminateDriver, and the
// library's process attach and detach.
#include <algorithm>
#include <new>

#include "oemdriver/command/command_block.h"
#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/driver_api.h"
#include "oemdriver/driver/export_frame.h"
#include "oemdriver/engine/library_job.h"
#include "oemdriver/engine/transfer_buffer.h"
#include "oemdriver/nvm/nvm_device.h"
#include "oemdriver/pipes/pipe_block.h"

namespace oem {

namespace {

constexpr std::uint8_t kExtendedInquiryType = 0x64;
constexpr std::uint32_t kMaxInitializeRetries = 2;

// INQUIRY bytes OpenSelectedDevice reads.
constexpr std::size_t kAdfByte = 62;
constexpr std::size_t kUltrasonicByte = 128;
constexpr std::size_t kConcernAreaByte = 133;
constexpr std::size_t kSensorCountByte = 147;

void ReadDeviceData(DriverState& state, IoObject& io, const CScanner& model) {
  CurrentDeviceData& data = state.device;
  std::uint8_t* inquiry = data.inquiry.data();
  if (!io.Inquiry(inquiry, kInquiryDataSize)) {
    Check(model.IsFeatureSupported(feature::kInquiryRetry) && io.Inquiry(inquiry, kInquiryDataSize));
  }
  if (model.IsFeatureSupported(feature::kExtendedInquiry)) {
    Check(io.Read10(data.extended_inquiry.data(), kExtendedInquirySize, kExtendedInquiryType, kPlainQualifier, 0));
    if ((data.extended_inquiry[0] & 1) == 0 && (data.inquiry[kAdfByte] & 0xA8) == 0) data.extended_inquiry[0] |= 1;
  }
  if (!model.IsFeatureSupported(feature::kNoNvm)) {
    if (model.IsFeatureSupported(feature::kNoNvmRead)) {
      data.nvm.fill(0);
    } else {
      // Kept in host order, as ReadNVMData hands it out.
      Check(ReadNVMDataInternal(io, data.nvm));
    }
  }
  data.ultrasonic_areas.clear();
  data.ultrasonic_count = 0;
  if ((data.inquiry[kUltrasonicByte] & 0x1) != 0) {
    data.ultrasonic_count = std::max<std::uint8_t>(data.inquiry[kSensorCountByte], 1);
    if ((data.inquiry[kConcernAreaByte] & 0x4) != 0) data.ultrasonic_areas.resize(data.ultrasonic_count);
  }
  data.window_sent = false;
  data.gamma_sent = false;
}

bool InitializeScannerOnce(DriverState& state) {
  DebugPrint(kLogLevelCalls, "=> InitializeScanner");
  state.ClearStatusAndMessage();
  bool ok = false;
  try {
    state.SetCurrent(nullptr);
    if (!state.device_list) state.device_list = std::make_unique<ScannerDeviceList>();
    state.device_list->Rebuild(state.io_timings);
    ok = FindScanner() && OpenSelectedDevice();
  } catch (const std::bad_alloc&) {
    state.SetStatus({kStatusAllocationFailed, static_cast<std::int32_t>(kErrorAllocateMemory)});
  }
  DebugPrint(kLogLevelCalls, "<= InitializeScanner ret = %d", ok ? 1 : 0);
  return ok;
}

}  // namespace

bool JobRunning() { return Driver().APjobWorking || Engine().APjobWorking(); }

bool OpenSelectedDevice() {
  DriverState& state = Driver();
  if (!state.HasCurrent()) {
    state.SetStatusFromCode(kErrorNotFindScanner);
    return false;
  }
  IoObject& io = *state.current_io;
  bool ok = false;
  bool locked = false;
  try {
    Check(io.IoLockStart());
    locked = true;
    ReadDeviceData(state, io, *state.current_model);
    state.current_model->SetInquiryData(InquiryData(state.device.inquiry));
    ok = true;
  } catch (...) {
    RecordCaughtFailure(state);
  }
  if (locked) io.IoLockEnd();
  return ok;
}

namespace api {

int InitializeDriver() {
  return GuardExport([] {
    OpenDebugLog();
    DebugPrint(kLogLevelCalls, "=> InitializeDriver");
    StartKeptPipeBlocksReaper();
    DriverState& state = Driver();
    int result = 1;
    if (JobRunning()) {
      // Resetting the engine's state under a running job would pull it from
      // under its threads.
      state.SetStatusFromCode(kErrorDriverBusy);
      result = 0;
    } else {
      state.ClearStatusAndMessage();
      state.CalibrationPollStarted = false;
      state.CalibrationDone = false;
      state.scan.Reset();
      state.side.Clear();
    }
    DebugPrint(kLogLevelCalls, "<= InitializeDriver ret = %d", result);
    return result;
  });
}

int InitializeScanner() {
  return GuardExport([] {
    DriverState& state = Driver();
    std::lock_guard lifecycle(state.lifecycle_mutex);
    if (JobRunning()) {
      // Rebuilding the list would destroy the objects the job's threads use.
      DebugPrint(kLogLevelCalls, "=> InitializeScanner");
      state.SetStatusFromCode(kErrorDriverBusy);
      DebugPrint(kLogLevelCalls, "<= InitializeScanner ret = 0");
      return 0;
    }
    bool ok = InitializeScannerOnce(state);
    // A scanner another job holds stays held for the next try too: the
    // caller hears "busy" after one wait, not after three.
    const auto busy = [&state] { return state.CallStatus().error_code == static_cast<std::int32_t>(kErrorDriverBusy); };
    for (state.initialize_retries = 0; !ok && !busy() && state.initialize_retries < kMaxInitializeRetries;) {
      ++state.initialize_retries;
      ok = InitializeScannerOnce(state);
    }
    state.initialize_retries = 0;
    return ok ? 1 : 0;
  });
}

int TerminateDriver() {
  return GuardExport([] {
    DebugPrint(kLogLevelCalls, "=> TerminateDriver");
    DriverState& state = Driver();
    // A running job (also one started without a page) ends before the
    // device objects it uses go.
    Engine().EndScanJob();
    // The blocks and the buffer the jobs left for the next job go with the
    // library, and so does the thread that gives them back when idle: it
    // must not outlive the statics it empties, which go at the unload.
    StopKeptPipeBlocksReaper();
    ReleaseKeptPipeBlocks();
    ReleaseKeptTransferBuffer();
    std::lock_guard lifecycle(state.lifecycle_mutex);
    state.device.ultrasonic_areas.clear();
    state.general.endorser_settings.Clear();
    state.DestroyDeviceList();
    DebugPrint(kLogLevelCalls, "<= TerminateDriver ret = %d", 1);
    CloseDebugLog();
    return 1;
  });
}

void ProcessAttach() { Driver().AttachCounter.fetch_add(1); }
void ProcessDetach() { Driver().AttachCounter.fetch_sub(1); }

}  // namespace api

}  // namespace oem
