// The monitor's own trace log.
#include "install/sysutil/trace_log.h"

namespace sysutil {
const char kTraceLogFileName[] = "DUNE9XMonitor.log";
}
