// Thread message queues: posting, peeking, "new input" waits and the
// message-pumping wait.
#include "platform/sync/message_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/sync/kernel_objects.h"

#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

// The test thread's queue lives as long as the program: each case starts
// and ends with it empty, whatever an earlier case left queued.
class MessageQueueTest : public testing::MachineRootTest {
 protected:
  void SetUp() override { Drain(); }
  void TearDown() override { Drain(); }
  static void Drain() {
    ensure_message_queue();
    Message message;
    while (peek_message(message, PeekRemove::kRemove)) {
    }
  }
};

TEST_F(MessageQueueTest, PostingToNoThreadOrAThreadWithoutQueueFails) {
  EXPECT_EQ(post_thread_message(0, kWmUser, 0, 0), kErrorInvalidThreadId);
  std::atomic<std::uint32_t> id{0};
  std::thread ended([&] {
    ensure_message_queue();
    id = message_thread_id();
  });
  ended.join();
  EXPECT_EQ(post_thread_message(id, kWmUser, 0, 0), kErrorInvalidThreadId);
}

TEST_F(MessageQueueTest, MessageFromAnotherThreadWakesAMessageWait) {
  ensure_message_queue();
  const std::uint32_t me = message_thread_id();
  auto never = Event::create(EventReset::kManual, false);
  std::thread poster([me] { EXPECT_EQ(post_thread_message(me, kWmUser + 5, 42, -7), kErrorSuccess); });
  const WaitHandle* handles[] = {&never.object};
  EXPECT_EQ(msg_wait_for_multiple_objects(handles, false, kWaitForever, kQsAllInput), kWaitObject0 + 1);
  poster.join();
  Message message;
  ASSERT_TRUE(peek_message(message, PeekRemove::kRemove));
  EXPECT_EQ(message.message, kWmUser + 5);
  EXPECT_EQ(message.wparam, 42u);
  EXPECT_EQ(message.lparam, -7);
  EXPECT_FALSE(peek_message(message, PeekRemove::kRemove));
}

TEST_F(MessageQueueTest, OnlyInputNotYetSeenEndsAMessageWait) {
  ensure_message_queue();
  ASSERT_EQ(post_thread_message(message_thread_id(), kWmUser, 1, 0), kErrorSuccess);
  EXPECT_EQ(msg_wait_for_multiple_objects({}, false, 0, kQsAllInput), kWaitObject0);
  EXPECT_EQ(msg_wait_for_multiple_objects({}, false, 0, 0x0001), kWaitTimedOut);  // mask without posted messages
  Message message;
  ASSERT_TRUE(peek_message(message, PeekRemove::kNoRemove));
  // Seen though still queued: no longer new input.
  EXPECT_EQ(msg_wait_for_multiple_objects({}, false, 20, kQsAllInput), kWaitTimedOut);
  ASSERT_TRUE(peek_message(message, PeekRemove::kRemove));
  EXPECT_EQ(message.wparam, 1u);
}

TEST_F(MessageQueueTest, SignalledObjectEndsAMessageWaitBeforeInput) {
  ensure_message_queue();
  auto event = Event::create(EventReset::kManual, true);
  post_thread_message(message_thread_id(), kWmUser, 0, 0);
  const WaitHandle* handles[] = {&event.object};
  EXPECT_EQ(msg_wait_for_multiple_objects(handles, false, 0, kQsAllInput), kWaitObject0);
}

TEST_F(MessageQueueTest, GetMessageWaitsAndEndsOnQuit) {
  ensure_message_queue();
  const std::uint32_t me = message_thread_id();
  std::thread poster([me] {
    post_thread_message(me, kWmUser, 9, 0);
    post_thread_message(me, kWmQuit, 0, 0);
  });
  Message message;
  EXPECT_TRUE(get_message(message));
  EXPECT_EQ(message.wparam, 9u);
  EXPECT_FALSE(get_message(message));
  EXPECT_EQ(message.message, kWmQuit);
  poster.join();
}

TEST_F(MessageQueueTest, QueueRefusesMessagesBeyondItsLimit) {
  ensure_message_queue();
  for (std::size_t i = 0; i < kMaxQueuedMessages; ++i)
    ASSERT_EQ(post_thread_message(message_thread_id(), kWmUser, i, 0), kErrorSuccess);
  EXPECT_EQ(post_thread_message(message_thread_id(), kWmUser, 0, 0), kErrorNotEnoughQuota);
  Message message;
  ASSERT_TRUE(peek_message(message, PeekRemove::kRemove));
  EXPECT_EQ(message.wparam, 0u);  // the oldest first, nothing lost
}

TEST_F(MessageQueueTest, PumpingWaitDispatchesMessagesAndTimesOut) {
  ensure_message_queue();
  auto never = Event::create(EventReset::kManual, false);
  for (int i = 0; i < 3; ++i) post_thread_message(message_thread_id(), kWmUser, i, 0);
  EXPECT_EQ(wait_with_message_pump(never.object, 30), kWaitTimedOut);
  Message message;
  EXPECT_FALSE(peek_message(message, PeekRemove::kRemove));  // all taken and dispatched
}

TEST_F(MessageQueueTest, PumpingWaitEndsWhenTheObjectIsSignalled) {
  ensure_message_queue();
  const std::uint32_t me = message_thread_id();
  auto event = Event::create(EventReset::kAuto, false);
  auto second = Event::create(EventReset::kAuto, false);
  std::thread helper([&] {
    post_thread_message(me, kWmUser, 0, 0);
    second.object.set();
  });
  const WaitHandle* handles[] = {&event.object, &second.object};
  EXPECT_EQ(wait_multiple_with_message_pump(handles, kWaitForever), kWaitObject0 + 1);
  helper.join();
}

// Another thread's messages arriving one after another, each once the last
// was served (a client's calls), never stretch a pumping wait past its
// time-out: once it is used up, the wait serves at most the one message it
// was dispatching, where it used to go on serving until the messages paused
// for 50 ms. (The stream ends only with the wait, or after kMessages.)
TEST_F(MessageQueueTest, PumpingWaitEndsAtItsTimeOutWhileMessagesKeepComing) {
  constexpr int kMessages = 1000000;
  // Past this after the time-out a message is served late by any count
  // (the wait's own clock starts a moment after the test's).
  constexpr auto kSlack = std::chrono::milliseconds(20);
  ensure_message_queue();
  const std::uint32_t me = message_thread_id();
  auto never = Event::create(EventReset::kManual, false);
  for (std::uint32_t timeout_ms : {0u, 50u}) {
    SCOPED_TRACE(timeout_ms);
    auto taken = Event::create(EventReset::kAuto, false);
    std::atomic<int> served{0};
    int late = 0;
    std::chrono::steady_clock::time_point late_after = std::chrono::steady_clock::time_point::max();
    ThreadMessageReceiver receiver([&](const Message& message) {
      if (message.message != kWmUser + 7) return false;
      ++served;
      if (std::chrono::steady_clock::now() > late_after) ++late;
      taken.object.set();
      return true;
    });
    std::atomic<bool> waited{false};
    bool stream_ran_out = false;
    std::thread client([&] {
      int sent = 0;
      for (; sent < kMessages && !waited; ++sent) {
        EXPECT_EQ(post_thread_message(me, kWmUser + 7, 0, 0), kErrorSuccess);
        taken.object.wait(kWaitForever);
      }
      stream_ran_out = sent == kMessages;
    });
    // The wait begins with the first message queued.
    EXPECT_EQ(msg_wait_for_multiple_objects({}, false, kWaitForever, kQsAllInput), kWaitObject0);
    late_after = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms) + kSlack;
    EXPECT_EQ(wait_with_message_pump(never.object, timeout_ms), kWaitTimedOut);
    waited = true;
    taken.object.set();
    client.join();
    EXPECT_GT(served.load(), 0) << "no message was served during the wait";
    EXPECT_LE(late, 1) << "the wait served messages past its time-out (" << served.load() << " in all)";
    EXPECT_FALSE(stream_ran_out) << "the wait lasted as long as the messages did";
    Drain();
  }
}

// Once the time is up the objects are looked at once more: a message whose
// dispatch signalled one ends even a wait of 0 signalled.
TEST_F(MessageQueueTest, PumpingWaitOfZeroServesTheInputItFindsAndLooksAgain) {
  ensure_message_queue();
  auto event = Event::create(EventReset::kManual, false);
  ThreadMessageReceiver receiver([&](const Message& message) {
    if (message.message != kWmUser + 8) return false;
    if (message.wparam == 1) event.object.set();
    return true;
  });
  const struct {
    std::uintptr_t sets;
    WaitCode expected;
  } cases[] = {{0, kWaitTimedOut}, {1, kWaitObject0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sets);
    event.object.reset();
    ASSERT_EQ(post_thread_message(message_thread_id(), kWmUser + 8, c.sets, 0), kErrorSuccess);
    EXPECT_EQ(wait_with_message_pump(event.object, 0), c.expected);
    Message message;
    EXPECT_FALSE(peek_message(message, PeekRemove::kRemove)) << "the message was not served";
  }
}

}  // namespace
}  // namespace platform
