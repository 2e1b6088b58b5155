// FeedStopAsked (see feed_stop.h).
#include "oemdriver/iothread/feed_stop.h"

#include "platform/process/process.h"
#include "platform/sync/kernel_objects.h"

namespace oem {

namespace {

// No event: nobody asked.
bool Signalled(const std::string& name) {
  // Opened afresh on each call, so an event created since the last look is noticed.
  const platform::Created<platform::Event> opened = platform::Event::open(name);
  return opened.ok() && opened.object.is_signalled();
}

}  // namespace

bool FeedStopAsked(std::string_view serial) {
  // Either event is enough; the process's own is looked at only when the scanner's is not set.
  return Signalled(FeedStopEventName(serial)) ||
         Signalled(JobOwnerGoneEventName(static_cast<std::uint32_t>(platform::current_process_id())));
}

}  // namespace oem
