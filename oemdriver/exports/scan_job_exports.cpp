// The exported calls of the scan job.
#include "oemdriver/exports/oem_export.h"
#include "oemdriver/scanjob/scan_job_api.h"

OEM_EXPORT int32_t StartScanJob(void) {
  try {
    return oem::api::StartScanJob();
  } catch (...) {
    return 0;
  }
}

OEM_EXPORT int32_t EndScanJob(void) {
  try {
    return oem::api::EndScanJob();
  } catch (...) {
    return 0;
  }
}

OEM_EXPORT int32_t StartScan(void) {
  try {
    return oem::api::StartScan();
  } catch (...) {
    return 0;
  }
}

OEM_EXPORT int32_t StopScan(void) {
  try {
    return oem::api::StopScan();
  } catch (...) {
    return 0;
  }
}

OEM_EXPORT int32_t DoCancel(void) {
  try {
    return oem::api::DoCancel();
  } catch (...) {
    return 0;
  }
}

OEM_EXPORT int32_t GetADFStatus(uint8_t* status) {
  try {
    return oem::api::GetADFStatus(status);
  } catch (...) {
    return 0;
  }
}
