// The steps' tests write the tool's trace log.
#include "install/sysutil/trace_log.h"

const char sysutil::kTraceLogFileName[] = "DifXActions.log";
