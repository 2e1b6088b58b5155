// Sources that call back from threads of their own, while sessions come and
// go on others.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "buttonhw/session/session_table.h"
#include "buttonhw/session/tests/test_source.h"

using namespace twain;
using namespace buttonhw_testing;

namespace {

// Puts the session table and the sessions' message handling under calls from several threads. One
// test lets the source announce a page from its own thread, one sends announcements to keys while
// sessions are published and removed, and one reserves keys from four threads at once. The tests
// use the process-wide SessionTable, so keys they reserve directly are removed again before they
// end.
class SessionThreads : public SourceTest {};

TEST_F(SessionThreads, PageAnnouncedFromTheSourcesThread) {
  // Repeated because the order in which the two threads run differs from round to round.
  for (int round = 0; round < 20; ++round) {
    testds::Script script;
    script.announce = testds::Announcement::kFromThread;
    auto session = OpenSession(script);
    platform::Event event;
    ASSERT_EQ(session->Enable(&event), kTwOk);
    ASSERT_EQ(event.wait(10000), platform::kWaitObject0);
    // The announcing thread is joined before the results are read and before the event and session
    // go out of scope.
    Source().JoinAnnouncer();
    EXPECT_EQ(session->state(), 6);
    EXPECT_EQ(session->last_message(), MSG_XFERREADY);
  }
}

// Announcements to every key while sessions are published and removed: each
// reaches a live session or none.
TEST_F(SessionThreads, AnnouncementsWhileSessionsComeAndGo) {
  auto opened = OpenSession();  // gives the source its entry points
  std::atomic<bool> stop{false};
  std::atomic<int> announced{0};
  std::vector<std::thread> announcers;
  for (int t = 0; t < 3; ++t) {
    announcers.emplace_back([&] {
      while (!stop.load()) {
        // Keys are given out from the smallest, so with few sessions open the ids 1 to 8 take in
        // both the opened session and the one that comes and goes.
        for (TW_UINT32 id = 1; id <= 8; ++id) Source().Announce(MSG_CLOSEDSREQ, id);
        ++announced;
      }
    });
  }
  // Goes on until both limits are met, so announcers that start late still overlap with the
  // changes to the table.
  for (int i = 0; i < 2000 || announced.load() < 100; ++i) {
    int key = SessionTable::Instance().ReserveKey();
    auto session = std::make_shared<CTWAINSession>();
    // The key is set before Publish, since an announcement can find the session as soon as it is
    // in the table.
    session->SetAppIdentity(key, AppIdentity());
    SessionTable::Instance().Publish(key, session);
    (void)session->last_message();
    SessionTable::Instance().Remove(key);
  }
  stop = true;
  for (auto& announcer : announcers) announcer.join();
  EXPECT_EQ(opened->last_message(), MSG_CLOSEDSREQ);
}

TEST_F(SessionThreads, KeysReservedAtOnceAreDistinct) {
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::vector<int>> keys(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread appends to its own list, and the outer vector is sized beforehand, so the table
    // is the only thing they contend for.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) keys[t].push_back(SessionTable::Instance().ReserveKey());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<int> all;
  for (const auto& list : keys) all.insert(list.begin(), list.end());
  // A set drops duplicates, so only distinct keys give the full 800; 0 would mean that no key was
  // free.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(all.count(0), 0u);
  for (int key : all) SessionTable::Instance().Remove(key);
  // Freed keys are taken again from the smallest.
  int first = SessionTable::Instance().ReserveKey();
  // A key that is only reserved is found as null, so this expects 1 when key 1 was free, and 2
  // when a published session holds it.
  EXPECT_EQ(first, 1 + static_cast<int>(SessionTable::Instance().Find(1) != nullptr));
  SessionTable::Instance().Remove(first);
}

}  // namespace
