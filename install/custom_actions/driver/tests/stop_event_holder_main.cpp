// Holds "Global\MSIStopRequest" for the stop-request tests: creates it, sets
// the test's ready event, then either closes it as soon as it is set and
// ends with 0 ("close-on-set"), or keeps it until it is killed ("hold").
#include <unistd.h>

#include <string>

#include "platform/sync/kernel_objects.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  platform::Created<platform::Event> stop =
      platform::Event::create(platform::EventReset::kManual, false, "Global\\MSIStopRequest");
  if (!stop.ok()) return 3;
  platform::Created<platform::Event> ready = platform::Event::open(argv[2]);
  if (!ready.ok()) return 4;
  ready.object.set();
  if (std::string(argv[1]) == "hold") {
    for (;;) ::pause();
  }
  if (stop.object.wait(60000) != platform::kWaitObject0) return 5;
  return 0;
}
