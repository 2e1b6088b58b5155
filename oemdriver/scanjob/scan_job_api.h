// The bodies of the scan job's exports on the process's engine; each returns
// 1 or 0 and leaves a failure in the library's status pair.
#pragma once

#include <cstdint>

namespace oem::api {

int StartScanJob();
int EndScanJob();
int StartScan();
int StopScan();
int DoCancel();
int GetADFStatus(std::uint8_t* status);

}  // namespace oem::api
