// The HAL's peers in processes of their own, for the tests: the button
// application, which makes the button events and waits for a press, and a
// settings page, which changes PaperIn and tells the HAL.
//   hal_button_peer button-app FRIENDLY READY_EVENT TIMEOUT_MS [long]
//     exit 0: PaperIn came (after Configure, with "long"); 1: it did not;
//     2: no ready event; 5: PaperIn came without Configure before it
//   hal_button_peer settings-page FRIENDLY VALUE
//     exit 0: written and the HAL told; 3: not written; 4: no HAL listens
#include <cstdlib>
#include <string>

#include "hal/buttons/button_events.h"
#include "hal/settings_file/device_settings_file.h"
#include "platform/sync/kernel_objects.h"

namespace {

int ButtonApplication(const std::string& friendly, const std::string& ready, std::uint32_t timeout_ms,
                      bool long_press) {
  using platform::Event;
  using platform::EventReset;
  Event paper_in = Event::create(EventReset::kManual, false, hal::PaperInButtonEventName(friendly)).object;
  Event configure = Event::create(EventReset::kManual, false, hal::ConfigureButtonEventName(friendly)).object;
  platform::Created<Event> ready_event = Event::open(ready);
  if (!ready_event.ok()) return 2;
  ready_event.object.set();
  if (platform::wait_for_single_object(paper_in, timeout_ms) != platform::kWaitObject0) return 1;
  if (long_press && !configure.is_signalled()) return 5;
  return 0;
}

int SettingsPage(const std::string& friendly, int value) {
  hal::CDeviceSettingsFile file(friendly);
  if (!file.WriteInt(hal::kPaperInKey, value)) return 3;
  platform::Created<platform::Event> changed = platform::Event::open(hal::UserSettingsChangedEventName(friendly));
  if (!changed.ok()) return 4;
  changed.object.set();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "button-app" && argc >= 5) {
    return ButtonApplication(argv[2], argv[3], static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)),
                             argc > 5 && std::string(argv[5]) == "long");
  }
  if (mode == "settings-page" && argc == 4) return SettingsPage(argv[2], std::atoi(argv[3]));
  return 64;
}
