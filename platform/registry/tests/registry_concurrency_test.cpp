// Two writer processes at once: every value and key is kept.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/registry/registry_key.h"
#include "platform/testing/temp_machine_root.h"

namespace platform {
namespace {

class RegistryConcurrencyTest : public testing::MachineRootTest {};

// Each writer process creates its own subkeys and values in one shared key,
// all starting together; afterwards every write must be there.
TEST_F(RegistryConcurrencyTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kWriters = 2;
  constexpr int kValues = 150;
  // The parent has its own connection open before forking; the children must
  // not share it.
  RegistryKey shared;
  ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine)
                .create("SOFTWARE\\Kestrelon\\CommonFiles\\64", kKeyAllAccess, shared),
            kErrorSuccess);
  ASSERT_EQ(shared.set_dword("parent", 1), kErrorSuccess);
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char byte;
      if (::read(gate[0], &byte, 1) != 0) ::_exit(3);  // released when the parent closes the pipe
      int failures = 0;
      for (int n = 0; n < kValues; ++n) {
        RegistryKey key;
        const std::string path = "SOFTWARE\\Kestrelon\\CommonFiles\\64";
        if (RegistryKey::predefined(RootKey::LocalMachine).create(path, kKeyAllAccess, key) != kErrorSuccess) {
          ++failures;
          continue;
        }
        const std::string name = "w" + std::to_string(w) + "_" + std::to_string(n);
        failures += key.set_dword(name, static_cast<std::uint32_t>(n)) != kErrorSuccess;
        RegistryKey sub;
        failures += key.create("Sub\\" + name, kKeyAllAccess, sub) != kErrorSuccess;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
  }

  RegistryKey key;
  ASSERT_EQ(RegistryKey::predefined(RootKey::LocalMachine).open("SOFTWARE\\Kestrelon\\CommonFiles\\64", kKeyRead, key),
            kErrorSuccess);
  RegistryKeyInfo info;
  ASSERT_EQ(key.query_info(info), kErrorSuccess);
  EXPECT_EQ(info.values, static_cast<std::uint32_t>(kWriters * kValues + 1));
  EXPECT_EQ(read_dword_or(shared, "parent", 0), 1u);
  for (int w = 0; w < kWriters; ++w) {
    for (int n = 0; n < kValues; ++n) {
      const std::string name = "w" + std::to_string(w) + "_" + std::to_string(n);
      EXPECT_EQ(read_dword_or(key, name, 0xFFFFFFFF), static_cast<std::uint32_t>(n)) << name;
    }
  }
  RegistryKey sub;
  ASSERT_EQ(key.open("Sub", kKeyRead, sub), kErrorSuccess);
  ASSERT_EQ(sub.query_info(info), kErrorSuccess);
  EXPECT_EQ(info.subkeys, static_cast<std::uint32_t>(kWriters * kValues));
}

}  // namespace
}  // namespace platform
