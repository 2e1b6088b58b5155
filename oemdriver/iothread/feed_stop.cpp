// FeedStopAsked (see feed_stop.h).
#include "oemdriver/iothread/feed_stop.h"

#include "platform/sync/kernel_objects.h"

namespace oem {

bool FeedStopAsked() {
  // No event: no job that feeds asked anything of this one.
  const platform::Created<platform::Event> opened = platform::Event::open(kFeedStopEvent);
  return opened.ok() && opened.object.is_signalled();
}

}  // namespace oem
