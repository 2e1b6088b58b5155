// Setting the stop event and waiting for its holder to close it.
#include "install/custom_actions/driver/stop_request.h"

#include <thread>

#include "install/sysutil/trace_log.h"
#include "platform/sync/kernel_objects.h"

namespace driver_actions {

// Sets the named event, gives its holder time to settle, then polls until the event can't be
// opened or the polls run out. With the defaults it sleeps at most 5 + 10 x 1 = 15 seconds;
// without the event it returns at once.
std::uint32_t MSIStopRequestAction(const StopRequestTiming& timing) {
  sysutil::WriteTraceLog("MSIStopRequest");
  {
    // The inner block closes this handle before the polling: a named event lives as long as one
    // handle is open, so a kept one would make each poll find it.
    platform::Created<platform::Event> event = platform::Event::open(kStopRequestEvent);
    if (!event.ok()) return 0;
    event.object.set();
    std::this_thread::sleep_for(std::chrono::milliseconds(timing.settleMs));
  }
  for (int poll = 0; poll < timing.polls; ++poll) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timing.pollMs));
    if (!platform::Event::open(kStopRequestEvent).ok()) break;
  }
  return 0;
}

}  // namespace driver_actions
