// The exported scan job calls: the job and its pages, cancel and the
// feeder's status.
#include <cstdint>

#include "oemdriver/engine/library_job.h"
#include "oemdriver/exports/oem_export.h"

// Every call here becomes a small lambda over the ScanEngine, handed to RunEngineExport together
// with the export's own name, so the six exports share one wrapper and keep no state in this
// layer. GetADFStatus alone captures something, the caller's status pointer, which reaches the
// engine as it came.
OEM_EXPORT int32_t StartScanJob() {
  return oem::RunEngineExport("StartScanJob", [](oem::ScanEngine& e) { return e.StartScanJob(); });
}

OEM_EXPORT int32_t EndScanJob() {
  return oem::RunEngineExport("EndScanJob", [](oem::ScanEngine& e) { return e.EndScanJob(); });
}

OEM_EXPORT int32_t StartScan() {
  return oem::RunEngineExport("StartScan", [](oem::ScanEngine& e) { return e.StartScan(); });
}

OEM_EXPORT int32_t StopScan() {
  return oem::RunEngineExport("StopScan", [](oem::ScanEngine& e) { return e.StopScan(); });
}

OEM_EXPORT int32_t DoCancel() {
  return oem::RunEngineExport("DoCancel", [](oem::ScanEngine& e) { return e.DoCancel(); });
}

OEM_EXPORT int32_t GetADFStatus(uint8_t* status) {
  return oem::RunEngineExport("GetADFStatus", [status](oem::ScanEngine& e) { return e.GetADFStatus(status); });
}
