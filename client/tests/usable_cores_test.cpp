// The encoders' pool is sized by the cores the job may use: a child process
// confined to some cores gets as many workers, and cgroup quotas are read
// from the process's own cgroup up to the hierarchy's root.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/temp_machine_root.h"
#include "client/page_encoder.h"
#include "client/usable_cores.h"

namespace mainjob {
namespace {

namespace fs = std::filesystem;

TEST(UsableCores, CpuMaxTextGivesTheCoresOfItsQuota) {
  const struct {
    const char* text;
    std::optional<unsigned> cores;
  } cases[] = {
      {"max 100000\n", std::nullopt},  // no limit
      {"max", std::nullopt},
      {"50000 100000\n", 1u},  // half a core is still one worker
      {"100000 100000", 1u},
      {"150000 100000\n", 2u},  // rounded up
      {"800000 100000\n", 8u},
      {"1 1000000\n", 1u},
      {"", std::nullopt},
      {"100000\n", std::nullopt},
      {"100000 0\n", std::nullopt},
      {"-5 100000\n", std::nullopt},
      {"lots 100000\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(CpuMaxCores(c.text), c.cores) << '"' << c.text << '"';
}

// A cgroup hierarchy laid out in a folder: the smallest quota between the
// process's cgroup and the root binds; missing files and "max" do not.
TEST(UsableCores, TheSmallestQuotaOnTheWayUpBinds) {
  const platform::testing::TempMachineRoot root;
  const fs::path mount = root.directory() / "cgroup";
  fs::create_directories(mount / "job.slice" / "scan.scope" / "leaf");
  auto quota = [&](const fs::path& folder, const char* text) { std::ofstream(mount / folder / "cpu.max") << text; };
  quota("job.slice", "150000 100000\n");
  quota("job.slice/scan.scope", "max 100000\n");
  const struct {
    const char* proc_self_cgroup;
    std::optional<unsigned> cores;
  } cases[] = {
      {"0::/job.slice/scan.scope\n", 2u},        // the parent's quota
      {"0::/job.slice/scan.scope/leaf\n", 2u},   // no cpu.max of its own
      {"0::/job.slice\n", 2u},
      {"0::/\n", std::nullopt},                  // the root has none
      {"0::/other.slice\n", std::nullopt},       // missing cgroup
      {"4:memory:/job.slice\n1:cpu:/\n", std::nullopt},  // no v2 line
      {"0::/../job.slice\n", std::nullopt},      // outside this namespace's view
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(CgroupCores(c.proc_self_cgroup, mount), c.cores) << c.proc_self_cgroup;
  quota("job.slice/scan.scope/leaf", "50000 100000\n");
  EXPECT_EQ(CgroupCores("0::/job.slice/scan.scope/leaf\n", mount), 1u);
}

// The pool a child process confined to `cores` of this process's CPUs
// would start.
unsigned PoolConfinedTo(unsigned cores) {
  cpu_set_t own;
  CPU_ZERO(&own);
  EXPECT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
  cpu_set_t confined;
  CPU_ZERO(&confined);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < static_cast<int>(cores); ++cpu) {
    if (CPU_ISSET(cpu, &own)) {
      CPU_SET(cpu, &confined);
      ++taken;
    }
  }
  const pid_t child = ::fork();
  if (child == 0) {
    if (::sched_setaffinity(0, sizeof confined, &confined) != 0) ::_exit(100);
    ::_exit(static_cast<int>(PageEncoder::DefaultWorkers()));
  }
  EXPECT_GT(child, 0);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  return static_cast<unsigned>(WEXITSTATUS(status));
}

TEST(UsableCores, AProcessConfinedToSomeCoresGetsAsManyEncoders) {
  cpu_set_t own;
  CPU_ZERO(&own);
  ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
  const unsigned available = static_cast<unsigned>(CPU_COUNT(&own));
  EXPECT_EQ(PoolConfinedTo(1), 1u);
  if (available >= 2 && UsableCores() >= 2) {
    EXPECT_EQ(PoolConfinedTo(2), 2u);
  }
  EXPECT_LE(PageEncoder::DefaultWorkers(), available);
}

}  // namespace
}  // namespace mainjob
