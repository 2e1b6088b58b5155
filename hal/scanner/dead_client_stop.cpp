// DeadClientStop (see dead_client_stop.h).
#include "hal/scanner/dead_client_stop.h"

#include "oemdriver/iothread/feed_stop.h"
#include "platform/process/process.h"

namespace hal {

// Ties a manual-reset event to the departure of the calling client. Arm drops any earlier
// registration, then has the departure set the event; its lambda holds its own reference, so the
// event outlives stop_ being moved away. Disarm moves both members out under the mutex and acts on
// them outside it, first removing the handler and then resetting the event, since in the other
// order a departure in between could leave it set.
void DeadClientStop::Arm() {
  std::shared_ptr<platform::ClientDeparture> departure = platform::current_client_departure();
  Disarm();
  if (!departure) return;
  platform::Created<platform::Event> made = platform::Event::create(
      platform::EventReset::kManual, false,
      oem::JobOwnerGoneEventName(static_cast<std::uint32_t>(platform::current_process_id())));
  if (!made.ok()) return;
  // A stop left set by an earlier holder is not this client's.
  made.object.reset();
  auto stop = std::make_shared<platform::Event>(std::move(made.object));
  departure->on_departure([stop] { stop->set(); });
  std::lock_guard hold(mutex_);
  departure_ = std::move(departure);
  stop_ = std::move(stop);
}

void DeadClientStop::Disarm() {
  std::shared_ptr<platform::ClientDeparture> departure;
  std::shared_ptr<platform::Event> stop;
  {
    std::lock_guard hold(mutex_);
    departure = std::move(departure_);
    stop = std::move(stop_);
  }
  if (departure) departure->on_departure({});
  if (stop) stop->reset();
}

}  // namespace hal
