// The toolbox's tests write the custom actions' trace log.
#include "install/sysutil/trace_log.h"

const char sysutil::kTraceLogFileName[] = "CustomActions.log";
