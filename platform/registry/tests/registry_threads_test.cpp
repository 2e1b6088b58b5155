// Threads of one process writing through one connection.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry_key.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

class RegistryThreadsTest : public testing::MachineRootTest {};

// Threads of one process share its connection; each operation is still one
// transaction of its own.
TEST_F(RegistryThreadsTest, ThreadsWritingAtOnceLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kValues = 60;
  RegistryKey key;
  ASSERT_EQ(RegistryKey::predefined(RootKey::CurrentUser).create("Software\\Kestrelon Upgrade", kKeyAllAccess, key),
            kErrorSuccess);
  // One slot per thread, sized before any thread starts, so no two threads write the same element
  // and the counters need no lock.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is copied because the loop changes it while the thread runs; the rest is captured
    // by reference and outlives the threads thanks to the joins below.
    threads.emplace_back([&, t] {
      for (int n = 0; n < kValues; ++n) {
        // Names such as "t2_17" are unique across threads, so no write can hide another and the
        // totals can be checked exactly.
        const std::string name = "t" + std::to_string(t) + "_" + std::to_string(n);
        failures[static_cast<std::size_t>(t)] += key.set_string(name, name) != kErrorSuccess;
        RegistryKey sub;
        failures[static_cast<std::size_t>(t)] +=
            RegistryKey::predefined(RootKey::ClassesRoot).create("AppID\\" + name, kKeyAllAccess, sub) != kErrorSuccess;
      }
    });
  }
  // The counters may be read only after every thread has finished.
  for (std::thread& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  RegistryKeyInfo info;
  ASSERT_EQ(key.query_info(info), kErrorSuccess);
  // 4 threads times 60 values makes 240. A write that reported success but was lost would show up
  // only here.
  EXPECT_EQ(info.values, static_cast<std::uint32_t>(kThreads * kValues));
  RegistryKey appid;
  ASSERT_EQ(RegistryKey::predefined(RootKey::ClassesRoot).open("AppID", kKeyRead, appid), kErrorSuccess);
  ASSERT_EQ(appid.query_info(info), kErrorSuccess);
  EXPECT_EQ(info.subkeys, static_cast<std::uint32_t>(kThreads * kValues));
}

}  // namespace
}  // namespace platform
