// Waiting for an enabled source to have a page ready, while this thread's
// messages keep flowing (the source may need them, and so may the
// application whose thread this is).
#pragma once

#include <cstdint>

#include "buttonhw/session/twain_session.h"
#include "platform/sync/kernel_objects.h"

enum class PageWait {
  kReady,      // the source announced a page
  kCancelled,  // the source asked to be closed, or announced something else
  kQuit,       // WM_QUIT arrived; it is queued again for the thread's own loop
  kIdle,       // no page within the limit
  kFailed,     // the source failed a message handed to it (see `failure`)
};

// Ends on the session's event (set by the source's calls back, from any
// thread), on a page announced in answer to a message, on WM_QUIT or
// `idle_limit_ms` after it began, however many messages arrive meanwhile.
PageWait WaitForPage(CTWAINSession& session, const platform::Event& event, std::uint32_t idle_limit_ms,
                     TwStatus& failure);
