// The program's own trace log, named by the program.
#include <cstdarg>

#include "common/util/format.h"
#include "install/sysutil/trace_log.h"

namespace sysutil {

void WriteTraceLog(const char* format, ...) {
  std::string message;
  va_list args;
  va_start(args, format);
  common::FormatStringV(message, format, args);
  va_end(args);
  append_log_line(kTraceLogFileName, message);
}

}  // namespace sysutil
