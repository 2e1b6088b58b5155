// Stands in for the HAL process of one scanner: creates its settings-changed
// event, says so through "Global\EventWaiterReady", and exits 0 once the
// event is set (1 when it is not set within a minute).
#include "hal/settings_file/device_settings_file.h"
#include "platform/sync/kernel_objects.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  platform::Created<platform::Event> changed = platform::Event::create(
      platform::EventReset::kAuto, false, hal::UserSettingsChangedEventName(argv[1]));
  platform::Created<platform::Event> ready = platform::Event::open("Global\\EventWaiterReady");
  if (!changed.ok() || !ready.ok()) return 3;
  ready.object.set();
  return changed.object.wait(60000) == platform::kWaitObject0 ? 0 : 1;
}
