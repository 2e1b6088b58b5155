// The program's own log lines, under its feature "MRVScannerCalibrator" in
// the process's diagnostics.
#pragma once

#include "common/logging/log_client.h"

namespace calibrator {

class ProgramLog {
  DUNE9X_LOGGING_BLOCK("MRVScannerCalibrator")

 public:
  virtual ~ProgramLog() = default;

  // One error line, when the feature asks for errors and a sink exists.
  __attribute__((format(printf, 2, 3))) void Error(const char* format, ...);
};

}  // namespace calibrator
