// Per-thread message queues: thread messages posted by thread id, taken
// with peek or get, and waits that also end when new input arrives.
// A thread gets its queue the first time it looks at it (peek, get or a
// message wait), as on Windows; posting to a thread without one fails.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/base/win_error.h"
#include "platform/sync/kernel_objects.h"
#include "platform/sync/wait_codes.h"

namespace platform {

inline constexpr std::uint32_t kWmQuit = 0x0012;
inline constexpr std::uint32_t kWmUser = 0x0400;

// Wake masks of the message waits.
inline constexpr std::uint32_t kQsPostMessage = 0x0008;
inline constexpr std::uint32_t kQsAllInput = 0x04FF;

// At most this many messages wait in one queue.
inline constexpr std::size_t kMaxQueuedMessages = 10000;

struct Message {
  std::uint32_t message = 0;
  std::uintptr_t wparam = 0;
  std::intptr_t lparam = 0;
  std::uint32_t time = 0;  // milliseconds of the monotonic clock when posted
};

enum class PeekRemove { kNoRemove = 0, kRemove = 1 };

// The id other threads post to: the calling thread's kernel thread id.
std::uint32_t message_thread_id();

// Gives the calling thread its queue now (so others may post to it).
void ensure_message_queue();

// ERROR_INVALID_THREAD_ID for thread id 0 or a thread without a queue,
// ERROR_NOT_ENOUGH_QUOTA when its queue is full. Within this process.
Win32Error post_thread_message(std::uint32_t thread_id, std::uint32_t message, std::uintptr_t wparam,
                               std::intptr_t lparam);

// Takes (or only reads) the oldest message; false when there is none. Marks
// everything queued so far as seen, so message waits no longer wake for it.
bool peek_message(Message& out, PeekRemove remove);

// Waits for a message and takes it: false for WM_QUIT, true otherwise.
bool get_message(Message& out);

// Hands a thread message to the calling thread's receivers, newest first,
// until one takes it (the stand-in of the window a message is for); a
// message no receiver takes is dropped.
void dispatch_message(const Message& message);

// While it lives, `receive` gets the messages dispatched on the thread that
// made it (a message pump nested in a wait among them); it returns true for
// the messages it took. Made and destroyed on that thread.
class ThreadMessageReceiver {
 public:
  explicit ThreadMessageReceiver(std::function<bool(const Message&)> receive);
  ~ThreadMessageReceiver();
  ThreadMessageReceiver(const ThreadMessageReceiver&) = delete;
  ThreadMessageReceiver& operator=(const ThreadMessageReceiver&) = delete;

 private:
  std::shared_ptr<void> queue_;  // the thread's queue, kept while registered
  std::uint64_t id_ = 0;
};

// As wait_for_multiple_objects, and kWaitObject0 + handles.size() when input
// arrived that the thread has not seen yet (the mask must hold
// kQsPostMessage for thread messages to count). No handles is allowed.
WaitCode msg_wait_for_multiple_objects(std::span<const WaitHandle* const> handles, bool wait_all,
                                       std::uint32_t timeout_ms, std::uint32_t wake_mask);

// Waits for one object while keeping the thread's messages flowing: on new
// input every queued message is taken and dispatched and the wait goes on
// with the time left. Messages never stretch the time-out: once it is used
// up, the messages still queued stay for the thread's own loop and the
// handles are looked at once more (0 looks once; kWaitForever has no end).
// kWaitObject0 (+ index), kWaitAbandoned0 (+ index) or kWaitTimedOut.
WaitCode wait_with_message_pump(const WaitHandle& handle, std::uint32_t timeout_ms);
WaitCode wait_multiple_with_message_pump(std::span<const WaitHandle* const> handles, std::uint32_t timeout_ms);

}  // namespace platform
