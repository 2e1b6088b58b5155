// A foreign service with scripted behaviour for the service-control tests.
// It appends "start NAME" when it runs and "stop NAME" when it has stopped to
// <root>/service-events.log.
//   scripted_service NAME [start-after MS] [stop-after MS] [never-stop] [refuse]
// start-after: stays start pending that long; stop-after: stays stop pending
// that long once asked to stop; never-stop: stays stop pending for good;
// refuse: answers every stop with an error and keeps running.
#include <cstdlib>
#include <fstream>
#include <string>

#include "install/sysutil/tests/scripted_service.h"
#include "platform/machine/machine_root.h"
#include "platform/process/process.h"
#include "platform/service/service_host.h"
#include "platform/sync/kernel_objects.h"

namespace {

using namespace platform;

void record(const std::string& what, const std::string& name) {
  std::ofstream(MachineRoot::current().directory() / "service-events.log", std::ios::app) << what << " " << name << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string name = argv[1];
  std::uint32_t start_after = 0;
  std::uint32_t stop_after = 0;
  bool never_stop = false;
  bool refuse = false;
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "never-stop") never_stop = true;
    if (word == "refuse") refuse = true;
    if (i + 1 < argc && word == "start-after") start_after = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 0));
    if (i + 1 < argc && word == "stop-after") stop_after = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 0));
  }
  Win32Error error = run_service_dispatcher(name, [&](const std::vector<std::string>&) {
    Event stop = Event::create(EventReset::kManual, false).object;
    Event never = Event::create(EventReset::kManual, false).object;
    ServiceStatus status;
    ServiceStatusHandle handle = nullptr;
    handle = register_service_ctrl_handler_ex(
        name, [&](std::uint32_t control, std::uint32_t, std::span<const std::uint8_t>) -> std::uint32_t {
          if (control == kServiceControlStop && refuse) return sysutil::testing::kStopRefusal;
          if (control == kServiceControlStop || control == kServiceControlShutdown) {
            // Stopping is reported before the control is answered, as services do.
            ServiceStatus pending;
            pending.current_state = kServiceStopPending;
            set_service_status(handle, pending);
            stop.set();
          }
          return 0;
        });
    if (handle == nullptr) return;
    status.current_state = kServiceStartPending;
    set_service_status(handle, status);
    if (start_after != 0) never.wait(start_after);  // the scripted start-up time
    status.controls_accepted = kServiceAcceptStop | kServiceAcceptShutdown;
    record("start", name);  // before anyone can see it running
    status.current_state = kServiceRunning;
    set_service_status(handle, status);
    stop.wait(kWaitForever);
    status.controls_accepted = 0;
    if (never_stop) never.wait(kWaitForever);
    if (stop_after != 0) never.wait(stop_after);  // the scripted shut-down time
    record("stop", name);
    status.current_state = kServiceStopped;
    set_service_status(handle, status);
  });
  exit_process(error);
}
