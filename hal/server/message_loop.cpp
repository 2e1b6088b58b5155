// The HAL process's message loop.
#include "hal/server/message_loop.h"

#include "platform/sync/message_queue.h"

namespace hal {

std::uint32_t RunMessageLoop(platform::remote::LocalServer* server, const platform::Event& stop_event,
                             const MessageLoopHooks& hooks, std::uint32_t tick_ms) {
  using namespace platform;
  ensure_message_queue();
  const WaitHandle* const handles[] = {&stop_event};
  for (;;) {
    if (hooks.each_turn) hooks.each_turn();
    // Every queued message now: a message wait only wakes for input not yet seen.
    Message message;
    while (peek_message(message, PeekRemove::kRemove)) {
      if (message.message == kWmQuit) return static_cast<std::uint32_t>(message.wparam);
      if (server != nullptr && server->dispatch(message)) continue;
      if (hooks.thread_message && hooks.thread_message(message)) continue;
      dispatch_message(message);
    }
    // A call's nested message pump may have swallowed the server's wake-up.
    if (server != nullptr) server->drain();
    WaitCode woke = msg_wait_for_multiple_objects(handles, false, tick_ms, kQsAllInput);
    if (woke == kWaitObject0) {
      // Notices posted before the stop still reach the scanner objects.
      while (peek_message(message, PeekRemove::kRemove)) {
        if (message.message != kWmQuit && hooks.thread_message) hooks.thread_message(message);
      }
      return 0;
    }
    if (woke == kWaitTimedOut && hooks.reap) hooks.reap();
    if (woke == kWaitFailed) return 0xFFFFFFFF;
  }
}

}  // namespace hal
