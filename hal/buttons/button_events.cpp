// Setting the button application's events.
#include "hal/buttons/button_events.h"

#include "platform/sync/kernel_objects.h"

namespace hal {

// Signals the button application through named events: a name joins one GUID and the FriendlyName,
// ending for instance in "}!DUNE9X #1!PaperIn!0", and SetButtonEvent opens the event by that name
// on each call, so callers hold no handle between presses.
std::string PaperInButtonEventName(std::string_view friendly_name) {
  return "Global\\{" + std::string(kButtonEventGuid) + "}!" + std::string(friendly_name) + "!PaperIn!0";
}

std::string ConfigureButtonEventName(std::string_view friendly_name) {
  return "Global\\{" + std::string(kButtonEventGuid) + "}!" + std::string(friendly_name) + "!Configure";
}

bool SetButtonEvent(const std::string& name) {
  platform::Created<platform::Event> opened = platform::Event::open(name);
  if (!opened.ok()) return false;
  opened.object.set();
  return true;
}

}  // namespace hal
