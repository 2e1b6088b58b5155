// The page wait: every round tests the source's event, so a source that
// only calls back ends the wait at once, and every message of the thread
// goes to the source first.
#include "buttonhw/wrapper/page_wait.h"

#include <array>

#include "platform/clock/clock.h"
#include "platform/sync/message_queue.h"

using namespace twain;

namespace {

constexpr std::uint32_t kIdleSliceMs = 10;

PageWait FromSourceMessage(std::uint16_t message) {
  return message == MSG_XFERREADY ? PageWait::kReady : PageWait::kCancelled;
}

}  // namespace

PageWait WaitForPage(CTWAINSession& session, const platform::Event& event, std::uint32_t idle_limit_ms,
                     TwStatus& failure) {
  platform::ensure_message_queue();
  // The limit runs from the start of the wait, messages or not: a timer or
  // a spinner of the thread must not keep the wait going for ever.
  const std::uint64_t started = platform::tick_count64();
  const std::array<const platform::WaitHandle*, 1> handles{&event};
  for (;;) {
    platform::Message message;
    bool had_message = platform::peek_message(message, platform::PeekRemove::kRemove);
    if (had_message) {
      if (message.message == platform::kWmQuit) {
        // The thread's own loop must still see it.
        platform::post_thread_message(platform::message_thread_id(), platform::kWmQuit, message.wparam,
                                      message.lparam);
        return PageWait::kQuit;
      }
      bool handled = false;
      std::uint16_t answer = MSG_NULL;
      TwStatus status = session.ProcessEvent(message, handled, answer);
      if (status != kTwOk) {
        failure = status;
        return PageWait::kFailed;
      }
      if (handled) {
        if (answer == MSG_XFERREADY || answer == MSG_CLOSEDSREQ) return FromSourceMessage(answer);
      } else {
        platform::dispatch_message(message);
      }
    }
    // The event is tested on every round, idle or not; idle rounds sleep on
    // it and on new messages, so either ends the sleep at once.
    platform::WaitCode code = platform::msg_wait_for_multiple_objects(handles, false, had_message ? 0 : kIdleSliceMs,
                                                                      platform::kQsAllInput);
    if (code == platform::kWaitObject0) return FromSourceMessage(session.last_message());
    if (code != platform::kWaitObject0 + 1 && code != platform::kWaitTimedOut) return PageWait::kCancelled;
    if (platform::tick_count64() - started > idle_limit_ms) return PageWait::kIdle;
  }
}
