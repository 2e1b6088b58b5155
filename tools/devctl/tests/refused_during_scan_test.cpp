// The control tool's changes of the bus refused while a scan runs: with the
// machine database held by another process, a detach, an attach and an add
// wait for it and are refused, and the scan running meanwhile goes on to its
// last sheet with every side whole; the refused change changes nothing.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "emulator/tests/host_process.h"
#include "platform/machine/machine_db.h"
#include "tools/main_job/tests/front_end_process.h"
#include "tools/main_job/tests/main_job_run.h"

namespace {

using namespace mainjob::testing;

constexpr auto kLimit = std::chrono::seconds(180);

// Runs the control tool to its end: its exit code and what it said.
std::pair<std::uint32_t, std::string> Devctl(const std::vector<std::string>& words) {
  FrontEnd tool(words, {}, DUNE9X_DEVCTL_PATH);
  const std::optional<std::uint32_t> code = tool.WaitForExit(kLimit);
  return {code.value_or(255), tool.Text()};
}

class RefusedDuringScan : public MainJobRun {
 protected:
  void SetUp() override {
    MainJobRun::SetUp();
    // The device host waits for a held database longer than the scanner's
    // time-out, as it does by default: a bus held up by the wait would
    // end the scan.
    ::setenv("DUNE9X_MACHINE_DB_BUSY_MS", "20000", 1);
    Device("add 0xE7A2 0x04DD SECOND01");
    Device("detach 2");
    ::unsetenv("DUNE9X_MACHINE_DB_BUSY_MS");
  }
  void TearDown() override {
    if (const pid_t host = emulator::testing::host_pid(root().run_dir()); host > 0) ::kill(host, SIGKILL);
  }
};

TEST_F(RefusedDuringScan, ARefusedChangeNeitherStallsTheScanNorChangesTheBus) {
  const std::string before = Device("list");
  int run = 0;
  const std::vector<std::vector<std::string>> changes = {
      {"detach", "1"}, {"attach", "2"}, {"add", "0xE7A2", "0x04DD", "THIRD001"}};
  for (const std::vector<std::string>& change : changes) {
    SCOPED_TRACE(change[0]);
    Device("pace 1 0");
    Device("paper 1 3");
    const std::vector<std::uint32_t> sheets = TraySheets();
    ASSERT_EQ(sheets.size(), 3u);
    Device("pace 1 20");  // three seconds a sheet
    const fs::path output = Output("scan-" + std::to_string(++run));
    FrontEnd job({"--source", "duplex", "--output", output.string()});
    ASSERT_TRUE(job.WaitForLine("page 1 front:", kLimit)) << job.Text();

    std::pair<std::uint32_t, std::string> refused;
    {
      platform::MachineDb holder(root());
      holder.exec("BEGIN EXCLUSIVE");
      refused = Devctl(change);
      // The scan went on meanwhile: it ends with every sheet scanned.
      const std::optional<std::uint32_t> code = job.WaitForExit(kLimit);
      ASSERT_TRUE(code) << job.Text();
      EXPECT_EQ(*code, 0u) << job.Text();
      holder.exec("COMMIT");
    }
    EXPECT_EQ(refused.first, 3u) << refused.second;
    EXPECT_NE(refused.second.find("did not take effect"), std::string::npos) << refused.second;
    EXPECT_EQ(Device("list"), before);
    EXPECT_TRUE(TraySheets().empty());
    for (std::uint32_t page = 1; page <= sheets.size(); ++page) {
      char front[32], back[32];
      std::snprintf(front, sizeof front, "page-%03u-front.png", page);
      std::snprintf(back, sizeof back, "page-%03u-back.png", page);
      EXPECT_EQ(Differences(output / front, sheets[page - 1], Side::kFront), 0u) << front;
      EXPECT_EQ(Differences(output / back, sheets[page - 1], Side::kRear), 0u) << back;
    }
  }
  // With the database free, the same change takes effect.
  EXPECT_EQ(Devctl({"detach", "1"}).first, 0u);
  EXPECT_NE(Device("list").find("1 0xE7A2 0x04DD D9XEMU00001 detached"), std::string::npos) << Device("list");
}

}  // namespace
