// The log every program's service, process and ownership helpers share.
#include <cstdarg>

#include "common/util/format.h"
#include "install/sysutil/trace_log.h"

namespace sysutil {

void WriteCoInstallerLog(const char* format, ...) {
  std::string message;
  va_list args;
  va_start(args, format);
  common::FormatStringCV(message, format, args);
  va_end(args);
  append_log_line("CoInstaller.log", message);
}

}  // namespace sysutil
