// The button application's monitor around an uninstall.
#include "install/tool/stop_jl4_in_scope.h"

#include "install/sysutil/service_control.h"
#include "install/sysutil/trace_log.h"
#include "platform/service/service_database.h"

namespace installer {
namespace {

constexpr std::uint32_t kServiceDisabled = 4;

}  // namespace

CStopJL4InScope::CStopJL4InScope(std::string service) : service_(std::move(service)) {
  sysutil::WriteTraceLog("CStopJL4InScope");
  platform::ServiceConfig config;
  if (platform::query_service(service_, config) == platform::kErrorSuccess) {
    start_type_ = config.start;
    was_running_ = sysutil::IsServiceRunning(service_);
  }
  sysutil::StopService(service_);
  if (start_type_) sysutil::SetServiceStartType(service_, kServiceDisabled);
}

CStopJL4InScope::~CStopJL4InScope() {
  // The user's own choice of start type, and whether it ran, come back:
  // a service they had disabled stays disabled.
  if (start_type_) {
    sysutil::SetServiceStartType(service_, *start_type_);
    if (was_running_) sysutil::StartService(service_);
  }
  sysutil::WriteTraceLog("~CStopJL4InScope");
}

}  // namespace installer
