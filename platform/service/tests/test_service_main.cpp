// A service for the dispatcher's tests: runs until stopped, writes every
// control its handler gets to <root>/service-controls.log ("control type
// name") and sets the named event "Global\DUNE9XTestServiceControl" after
// each, so a test waits for it instead of sleeping.
//   test_service NAME [accept MASK] [notify CLASS-GUID]
// Device notices are asked for the imaging interface class unless `notify`
// names another.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/devices/device_broadcast.h"
#include "platform/machine/machine_root.h"
#include "platform/process/process.h"
#include "platform/service/service_host.h"
#include "platform/sync/kernel_objects.h"

namespace {

using namespace platform;

// The arguments become an accepted-controls mask and an interface class, and
// run_service_dispatcher gets a service body that registers a control handler, asks for device
// notices, reports running and blocks on a local event. The handler records a control before
// answering it; a stop or shutdown sets that event, which lets the body report stopped and return.
// Handler and body share status, handle and stop by reference, so these have to outlive the
// handler's last call.
constexpr GUID kImagingClass = guid("{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}");

void record(std::uint32_t control, std::uint32_t event_type, std::span<const std::uint8_t> data) {
  std::string name;
  // Other controls log an empty name, so their line ends in a blank after the event type.
  if (control == kServiceControlDeviceEvent) {
    std::optional<DeviceBroadcast> broadcast = decode_device_broadcast(data);
    name = broadcast ? broadcast->name : "malformed";
  }
  // The temporary stream closes at the end of this statement, so the line is in the file before
  // the event wakes a test that reads it.
  std::ofstream(MachineRoot::current().directory() / "service-controls.log", std::ios::app)
      << control << " " << std::hex << event_type << std::dec << " " << name << "\n";
  Created<Event> signal = Event::create(EventReset::kAuto, false, "Global\\DUNE9XTestServiceControl");
  signal.object.set();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string name = argv[1];
  std::uint32_t accepted = kServiceAcceptStop | kServiceAcceptShutdown | kServiceAcceptPowerEvent |
                           kServiceAcceptSessionChange;
  GUID notice_class = kImagingClass;
  // The bound keeps argv[i + 1] valid: a keyword given last, without its value, is ignored.
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "accept") accepted = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 0));
    if (std::string(argv[i]) == "notify") notice_class = parse_guid(argv[i + 1]).value_or(kImagingClass);
  }
  Win32Error error = run_service_dispatcher(name, [&](const std::vector<std::string>&) {
    Event stop = Event::create(EventReset::kManual, false).object;
    ServiceStatus status;
    ServiceStatusHandle handle = nullptr;
    handle = register_service_ctrl_handler_ex(
        name, [&](std::uint32_t control, std::uint32_t event_type, std::span<const std::uint8_t> data) -> std::uint32_t {
          record(control, event_type, data);
          if (control == kServiceControlStop || control == kServiceControlShutdown) {
            // Pending is reported before the event is set; the other way round, the body's stopped
            // status could be overwritten by a late pending one.
            status.current_state = kServiceStopPending;
            set_service_status(handle, status);
            stop.set();
            return 0;
          }
          if (control == kServiceControlInterrogate) {
            set_service_status(handle, status);
            return 0;
          }
          // Control 130 answers 0x1234, control 13 answers 0.
          return control >= 128 ? 0x1234 : 0;
        });
    if (handle == nullptr) return;
    std::unique_ptr<DeviceNotification> notices = register_device_notification(handle, notice_class);
    status.controls_accepted = accepted;
    status.current_state = kServiceRunning;
    set_service_status(handle, status);
    stop.wait(kWaitForever);
    notices.reset();
    status.current_state = kServiceStopped;
    status.controls_accepted = 0;
    set_service_status(handle, status);
  });
  exit_process(error);
}
