/*
 * Passes a printf-style error line to the log block as a va_list, returning before any formatting
 * when nothing would take it.
 */
#include "calibrator/program_log.h"

#include <cstdarg>

namespace calibrator {

void ProgramLog::Error(const char* format, ...) {
  if ((_getFeatureFlag() & common::kLogError) == 0 || GetLogObject() == nullptr) return;
  va_list args;
  va_start(args, format);
  LogBlock().LogFmtV(common::kLogError, false, "_LogFmtError", format, args);
  va_end(args);
}

}  // namespace calibrator
