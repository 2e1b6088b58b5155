/*
 * Checks that the last-error value belongs to the thread that set it. One test steps two threads
 * through a fixed order of turns; the other runs eight threads at once and relies on volume.
 */
#include "platform/text/last_error.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// Hands turns between two threads, so each check runs while the other thread
// holds a different value.
class Turns {
 public:
  void pass_to(int turn) {
    std::lock_guard lock(mutex_);
    turn_ = turn;
    changed_.notify_all();
  }
  void wait_for(int turn) {
    std::unique_lock lock(mutex_);
    // The predicate also covers a turn passed before the wait began, so no wake-up is lost.
    changed_.wait(lock, [&] { return turn_ == turn; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int turn_ = 0;
};

TEST(LastError, EachThreadKeepsItsOwnValue) {
  set_last_error(kErrorAccessDenied);
  Turns turns;
  // Differs from both expected values, so a read that never happened fails the checks.
  Win32Error seen_at_start = 12345;
  Win32Error seen_later = 12345;
  std::thread other([&] {
    turns.wait_for(1);
    seen_at_start = get_last_error();
    set_last_error(kErrorInvalidParameter);
    turns.pass_to(2);
    turns.wait_for(3);
    seen_later = get_last_error();
  });
  turns.pass_to(1);
  turns.wait_for(2);
  EXPECT_EQ(get_last_error(), kErrorAccessDenied);
  set_last_error(kErrorFileNotFound);
  turns.pass_to(3);
  other.join();
  // The new thread starts at success although the main thread had already stored access denied.
  EXPECT_EQ(seen_at_start, kErrorSuccess);
  EXPECT_EQ(seen_later, kErrorInvalidParameter);
  EXPECT_EQ(get_last_error(), kErrorFileNotFound);
}

TEST(LastError, ManyThreadsNeverSeeEachOther) {
  constexpr int kThreads = 8;
  std::thread threads[kThreads];
  bool ok[kThreads] = {};
  for (int t = 0; t < kThreads; ++t) {
    threads[t] = std::thread([t, &ok] {
      bool all = true;
      for (Win32Error i = 0; i < 10000; ++i) {
        // Each thread has its own range, for example 200000 to 209999 for thread 2, so a leaked
        // value can't match by chance.
        const Win32Error mine = static_cast<Win32Error>(t) * 100000 + i;
        set_last_error(mine);
        // Gives other threads a chance to store theirs between the set and the get.
        std::this_thread::yield();
        all = all && get_last_error() == mine;
      }
      ok[t] = all;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(ok[t]) << "thread " << t;
}

}  // namespace
}  // namespace platform
