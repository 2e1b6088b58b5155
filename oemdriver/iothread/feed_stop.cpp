// FeedStopAsked (see feed_stop.h).
#include "oemdriver/iothread/feed_stop.h"

#include "platform/sync/kernel_objects.h"

namespace oem {

bool FeedStopAsked(std::string_view serial) {
  // No event: no job that feeds from this scanner asked anything.
  const platform::Created<platform::Event> opened = platform::Event::open(FeedStopEventName(serial));
  return opened.ok() && opened.object.is_signalled();
}

}  // namespace oem
