// FeedStop (see feed_stop.h).
#include "client/feed_stop.h"

#include "oemdriver/iothread/feed_stop.h"

namespace mainjob {

FeedStop::FeedStop() {
  platform::Created<platform::Event> made =
      platform::Event::create(platform::EventReset::kManual, false, oem::kFeedStopEvent);
  if (!made.ok()) return;
  event_ = std::move(made.object);
  // One an earlier job left set (it ended while stopping) would stop this one.
  if (made.already_existed) event_.reset();
}

void FeedStop::Ask() const {
  if (event_.valid()) event_.set();
}

}  // namespace mainjob
