// FeedStop (see feed_stop.h).
#include "client/feed_stop.h"

#include "oemdriver/iothread/feed_stop.h"

namespace mainjob {

void FeedStop::For(std::string_view serial) {
  platform::Created<platform::Event> made =
      platform::Event::create(platform::EventReset::kManual, false, oem::FeedStopEventName(serial));
  if (!made.ok()) return;
  // One that exists is held by a live job of the same scanner: its stop is
  // that job's to ask and is never cleared here. (It can't feed while the
  // other holds the scanner.)
  std::lock_guard lock(mutex_);
  event_ = std::move(made.object);
  if (asked_) event_.set();
}

void FeedStop::Ask() {
  std::lock_guard lock(mutex_);
  asked_ = true;
  if (event_.valid()) event_.set();
}

}  // namespace mainjob
