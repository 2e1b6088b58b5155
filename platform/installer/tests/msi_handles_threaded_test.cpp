// Installer handles used from several threads at once, as a custom action's
// own threads may.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/installer/msi_api.h"

namespace platform {
namespace {

// Four threads share one session handle while each makes and closes records of its own, so the
// handle table changes during every other thread's lookups.
TEST(MsiHandlesThreadedTest, ConcurrentRecordsAndProperties) {
  auto session = std::make_shared<InstallerSession>();
  ScopedMsiHandle handle(open_session_handle(session));
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  // One slot per thread, so the counters need no lock; they are read only after the joins.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // A property of its own for each thread, so the value read back must be the one just set.
      const std::string name = "P" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        ScopedMsiHandle record(MsiCreateRecord(2));
        if (MsiRecordSetInteger(record.get(), 1, i) != 0) ++failures[t];
        if (MsiProcessMessage(handle.get(), kInstallMessageInfo, record.get()) != 1) ++failures[t];
        if (MsiSetProperty(handle.get(), name.c_str(), std::to_string(i).c_str()) != 0) ++failures[t];
        char value[16];
        std::uint32_t size = sizeof value;
        if (MsiGetProperty(handle.get(), name.c_str(), value, &size) != 0 || std::stoi(value) != i) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  // 4 threads of 200 rounds: 800 messages, none lost.
  EXPECT_EQ(session->messages().size(), static_cast<std::size_t>(kThreads * kRounds));
  // Closed by hand, since the count below is taken before the scope ends.
  handle.reset();
  EXPECT_EQ(open_msi_handle_count(), 0u);
}

}  // namespace
}  // namespace platform
