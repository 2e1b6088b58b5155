// Message-pumping waits on events.
#include "common/util/message_wait.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/sync/message_queue.h"
#include "platform/testing/temp_machine_root.h"

namespace common {
namespace {

using MessageWait = platform::testing::MachineRootTest;

// Manual reset keeps a set event signalled after a wait has seen it. The check is an EXPECT
// because ASSERT cannot be used in a function that returns a value.
platform::Event MakeEvent(bool set) {
  auto created = platform::Event::create(platform::EventReset::kManual, set);
  EXPECT_TRUE(created.ok());
  return created.object;
}

// The tests share their thread's queue, so none leaves a message for the next.
void DrainMessages() {
  platform::Message message;
  while (platform::peek_message(message, platform::PeekRemove::kRemove)) {
  }
}

TEST_F(MessageWait, ZeroPollsOnce) {
  const platform::Event unset = MakeEvent(false);
  const platform::Event set = MakeEvent(true);
  EXPECT_EQ(WaitWithMessagePump(unset, 0), platform::kWaitTimedOut);
  EXPECT_EQ(WaitWithMessagePump(set, 0), platform::kWaitObject0);
}

TEST_F(MessageWait, QueuedMessagesAreTakenWhileWaiting) {
  const platform::Event unset = MakeEvent(false);
  platform::ensure_message_queue();
  DrainMessages();
  ASSERT_EQ(platform::post_thread_message(platform::message_thread_id(), platform::kWmUser, 1, 2), 0u);
  // The event stays unset, so the wait times out, yet it must have taken the posted message on the
  // way.
  EXPECT_EQ(WaitWithMessagePump(unset, 0), platform::kWaitTimedOut);
  platform::Message left;
  EXPECT_FALSE(platform::peek_message(left, platform::PeekRemove::kNoRemove));
}

TEST_F(MessageWait, ForeverReturnsWhenAnotherThreadSignals) {
  const platform::Event event = MakeEvent(false);
  platform::ensure_message_queue();
  // Taken here because inside the lambda the call would give the other thread's id.
  const std::uint32_t me = platform::message_thread_id();
  std::thread other([&] {
    // The message goes first, so the wait may wake for it and must carry on until the event is
    // set.
    platform::post_thread_message(me, platform::kWmUser, 0, 0);
    event.set();
  });
  EXPECT_EQ(WaitWithMessagePump(event, platform::kWaitForever), platform::kWaitObject0);
  other.join();
  // The event may end the wait with the message still queued.
  DrainMessages();
}

TEST_F(MessageWait, MultipleGivesTheIndexOfTheSignalledHandle) {
  const platform::Event first = MakeEvent(false);
  const platform::Event second = MakeEvent(true);
  const platform::WaitHandle* handles[] = {&first, &second};
  EXPECT_EQ(WaitMultipleWithMessagePump(2, handles, 1000), platform::kWaitObject0 + 1);
  // With a count of 1 the set second event is left out, so the wait times out.
  EXPECT_EQ(WaitMultipleWithMessagePump(1, handles, 0), platform::kWaitTimedOut);
  EXPECT_EQ(WaitMultipleWithMessagePump(0, handles, 0), platform::kWaitFailed);
}

}  // namespace
}  // namespace common
