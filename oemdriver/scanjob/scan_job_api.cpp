// The scan job's exports: the engine's calls framed with the library's
// status pairs and the job flag the other exports read.
#include "oemdriver/scanjob/scan_job_api.h"

#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/driver_state.h"
#include "oemdriver/driver/export_frame.h"
#include "oemdriver/iothread/io_thread.h"
#include "oemdriver/engine/library_job.h"

namespace oem::api {

namespace {

// Carries the engine's outcome into the library's pairs.
int Finish(ScanEngine& engine, int result) {
  DriverState& driver = Driver();
  // Pairs are copied only on failure and only when nonzero, so an empty engine pair does not wipe
  // a status the export set itself, as StartScan does without a scanner.
  if (result == 0) {
    if (engine.Status().status != 0) driver.SetJobStatus(engine.Status());
    if (engine.Message().status != 0) driver.SetMessage(engine.Message());
  }
  // Copied after success and failure alike, so the flag follows the engine either way.
  driver.APjobWorking = engine.APjobWorking();
  return result;
}

// The lambdas passed here capture nothing, so they convert to a plain function pointer.
// GetADFStatus has to capture its argument and repeats these steps itself.
int Run(const char* name, int (*body)(ScanEngine&)) {
  DebugPrint(kLogLevelCalls, "=> %s", name);
  const int result = GuardExport([body] {
    ScanEngine& engine = Engine();
    return Finish(engine, body(engine));
  });
  DebugPrint(kLogLevelCalls, "<= %s ret = %d", name, result);
  return result;
}

}  // namespace

int StartScanJob() {
  return Run("StartScanJob", [](ScanEngine& engine) {
    // Cleared before the engine starts, so the start does not see an earlier job's window or gamma
    // marked as sent.
    ForgetLastWindowSent();
    Driver().device.window_sent = false;
    Driver().device.gamma_sent = false;
    return engine.StartScanJob();
  });
}

int EndScanJob() { return Run("EndScanJob", [](ScanEngine& engine) { return engine.EndScanJob(); }); }

int StartScan() {
  return Run("StartScan", [](ScanEngine& engine) {
    if (!Driver().HasCurrent()) {
      Driver().SetStatusFromCode(kErrorNotFindScanner);
      return 0;
    }
    // Taken before engine.StartScan(), which can begin a job itself; afterwards a new job would
    // look like a further page.
    const bool new_job = !engine.APjobWorking();
    const int result = engine.StartScan();
    // A new job starts with clear pairs.
    if (result == 1 && new_job) Driver().ClearStatusAndMessage();
    return result;
  });
}

int StopScan() { return Run("StopScan", [](ScanEngine& engine) { return engine.StopScan(); }); }

int DoCancel() {
  return Run("DoCancel", [](ScanEngine& engine) {
    engine.DoCancel();
    // Reports 1 regardless, so Finish copies no pairs.
    return 1;
  });
}

int GetADFStatus(std::uint8_t* status) {
  DebugPrint(kLogLevelCalls, "=> GetADFStatus");
  const int result = GuardExport([status] {
    if (!Driver().HasCurrent()) {
      Driver().SetStatusFromCode(kErrorNotFindScanner);
      return 0;
    }
    ScanEngine& engine = Engine();
    return Finish(engine, engine.GetADFStatus(status));
  });
  DebugPrint(kLogLevelCalls, "<= GetADFStatus ret = %d", result);
  return result;
}

}  // namespace oem::api
