// Where the pages of the installed road go, on a machine with the package
// installed by its installer: a sheet is fed only once its sides have where
// to go. The output folder filling mid-batch, or a second writer taking a
// page's name, stops the feeding before the next sheet leaves the tray:
// every sheet fed has all its sides, the last line names the folder and the
// cause; so does the output folder removed mid-job. Links and pipes another
// local user plants at the names a scan writes in a shared folder are never
// written through: the scan goes on past them or stops before it feeds, and
// nothing outside is changed; another user's link on the output or
// --timings path takes nothing; another user, of the root's group or not, meddling with the
// root's shared memory and device host stops no scan.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "emulator/host/protocol.h"
#include "platform/service/service_control.h"
#include "tools/main_job/tests/front_end_process.h"
#include "tools/main_job/tests/main_job_run.h"
#include "tools/main_job/tests/meddling_user.h"
#include "tools/main_job/tests/own_shared_memory.h"
#include "tools/main_job/tests/page_claims_checks.h"
#include "tools/main_job/tests/shared_folder.h"
#include "tools/main_job/tests/sheet_size_table.h"
#include "tools/package_maker/tests/run_to_end.h"
#include "tools/system_programs/machine_setup.h"

namespace {

using namespace mainjob::testing;
using namespace std::chrono_literals;

class InstalledOutput : public PageClaimsRun {
 protected:
  // The package installed as a user installs it, then the scanner attached;
  // the first run waits for the device's installation (empty feeder).
  void SetUp() override {
    MainJobRun::SetUp();
    ASSERT_NO_THROW(system_programs::SetUpMachine(root()));
    Device("detach 1");
    Device("tray 1 clear");
    ASSERT_EQ(package_maker::testing::RunToEnd({SEQUENCE_RUNNER_PROGRAM, PACKAGE_FILE, "install"},
                                               Output("install.txt")),
              0u);
    Device("attach 1");
    ASSERT_EQ(Run({"--road", "installed", "--output", Output("install").string()}), 3u);
  }
  void TearDown() override {
    PageClaimsRun::TearDown();
    platform::ServiceStatus status;
    platform::stop_service_and_wait("DUNE9XHK_0000_0", 20000, status);
  }
  static std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// Eight duplex sheets; once the first side is written, the folder fills up
// (another program's file) or a second writer makes a later page's file.
TEST_F(InstalledOutput, AFullFolderOrATakenNameStopsTheFeedingWithEveryFedSheetWhole) {
  struct Case {
    const char* name;
    std::function<std::optional<DiskFiller>(const fs::path&)> act;
    std::string cause;
  };
  const Case cases[] = {
      {"full", [](const fs::path& folder) { return std::optional<DiskFiller>(std::in_place, folder); },
       ": No space left on device"},
      {"taken",
       [](const fs::path& folder) {
         std::ofstream(folder / "page-004-front.png", std::ios::binary) << "mine";
         return std::optional<DiskFiller>();
       },
       "page-004-front.png is there already"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = Output(c.name);
    if (const std::string why = MountSmallDisk(folder, "160m"); !why.empty()) GTEST_SKIP() << why;
    const Unmounted unmounted{folder};
    Device("paper 1 8");
    const std::vector<std::uint32_t> sheets = TraySheets();
    FrontEnd job({"--road", "installed", "--source", "duplex", "--mode", "gray", "--output", folder.string()});
    ASSERT_TRUE(job.WaitForLine("page 1 front:", 300s)) << job.Text();
    std::optional<DiskFiller> filler = c.act(folder);
    const std::optional<std::uint32_t> code = job.WaitForExit(300s);
    filler.reset();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1u) << job.Text();
    const std::string last = job.LastLine();
    EXPECT_NE(last.find(folder.string() + "/page-"), std::string::npos) << job.Text();
    EXPECT_NE(last.find(c.cause), std::string::npos) << job.Text();
    fs::remove(folder / "another-programs-file");
    // The second writer's file is its own, not a page of the job's: kept as
    // written, and out of the way of the pages' check.
    const bool taken = std::string(c.name) == "taken";
    if (taken) {
      EXPECT_EQ(Bytes(folder / "page-004-front.png"), "mine");
      fs::remove(folder / "page-004-front.png");
    }
    const std::size_t fed = ExpectFedSheetsWhole(folder, sheets, Expected::kGray);
    EXPECT_GE(fed, 1u) << job.Text();
    EXPECT_LT(fed, sheets.size()) << job.Text();
    Device("tray 1 clear");
  }
}

// Killed at ten moments of a batch, the job leaves no false page; the next
// job into the folder clears its claims and numbers on.
TEST_F(InstalledOutput, AKillAtAnyMomentLeavesNoFalsePageAndTheNextJobNumbersOn) {
  ExpectAKillLeavesNoFalsePage("installed");
}

// Two jobs into one folder lose no sheet's sides.
TEST_F(InstalledOutput, TwoJobsIntoOneFolderLoseNoSheet) { ExpectTwoJobsLoseNoSheet("installed"); }

// A disk that fills as the last sheet is written: exit 0, the usual line.
TEST_F(InstalledOutput, ADiskThatFillsAsTheLastSheetIsWrittenEndsTheJobWell) {
  ExpectADiskFillingAtTheLastSheetEndsWell("installed");
}

// Another user's link at any place of the output or --timings path, planted
// or swapped in mid-job, takes no page and no timings; the user's own is
// followed.
TEST_F(InstalledOutput, OnTheOutputAndTimingsPathsOnlyLinksTheRuleAllowsAreFollowed) {
  ExpectOnlyTheUsersLinksAreFollowed("installed");
}

// The output folder removed mid-job stops the feeding.
TEST_F(InstalledOutput, AnOutputFolderRemovedMidJobStopsTheFeeding) {
  ExpectARemovedFolderStopsTheFeeding("installed", Output("removed") / "scans");
}

// Letter, legal and A4 sheets in their own frames and with auto from 100 to
// 600 dpi: each side as large as its sheet, and none said to be cut.
TEST_F(InstalledOutput, EverySideIsTheSheetsOwnSizeAtEveryResolution) {
  ExpectEverySheetSizeWhole(Output("sizes"), [](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--road", "installed"});
    return RunToEnd(std::move(arguments));
  });
}

// A 20-inch receipt between a legal, a letter and an A4 sheet with auto: it
// alone is said to be cut at the frame.
TEST_F(InstalledOutput, OnlyASheetLongerThanTheFrameIsSaidToBeCut) {
  ExpectOnlyASheetLongerThanTheFrameSaidCut(Output("long"), [](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--road", "installed"});
    return RunToEnd(std::move(arguments));
  });
}

// A disk full before the job: no sheet is fed at all.
TEST_F(InstalledOutput, AFolderFullAtTheStartFeedsNoSheet) {
  const fs::path folder = Output("full-at-start");
  if (const std::string why = MountSmallDisk(folder, "4m"); !why.empty()) GTEST_SKIP() << why;
  const Unmounted unmounted{folder};
  const DiskFiller filler(folder);
  Device("paper 1 4");
  const std::vector<std::uint32_t> sheets = TraySheets();
  FrontEnd job({"--road", "installed", "--source", "duplex", "--output", folder.string()});
  const std::optional<std::uint32_t> code = job.WaitForExit(300s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1u) << job.Text();
  EXPECT_NE(job.LastLine().find(folder.string() + "/page-001-front.png: No space left on device"), std::string::npos)
      << job.Text();
  EXPECT_EQ(TraySheets(), sheets);
}

// Another local user plants links (to a file of root's) and pipes at the
// names a scan writes in a group's scans folder: at the pages' own names the
// job numbers on past them, at their `.part` names it stops before it feeds,
// with --overwrite the planted entries are replaced, never written through.
TEST_F(InstalledOutput, NamesPlantedInASharedFolderAreNeverWrittenThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to act as a second local user";
  const fs::path precious = Output("precious");
  std::ofstream(precious) << "keep";
  struct Case {
    const char* name;
    bool finals, parts, pipe;
    std::vector<std::string> options;
    std::optional<std::string> refused;  // the cause, when no sheet is fed
  };
  const Case cases[] = {
      {"links at the pages", true, false, false, {}, std::nullopt},
      {"pipes at the pages", true, false, true, {}, std::nullopt},
      {"links at the parts", false, true, false, {}, "page-001-front.png.part is there already"},
      {"pipes at the parts", false, true, true, {}, "page-001-front.png.part is there already"},
      {"links replaced", true, false, false, {"--overwrite"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SharedFolder shared;
    ASSERT_TRUE(shared.Plant(SideNames(2, c.finals, c.parts), precious, c.pipe));
    Device("paper 1 2");
    const std::vector<std::uint32_t> sheets = TraySheets();
    std::vector<std::string> arguments = {"--road", "installed", "--source", "duplex", "--output",
                                          shared.path().string()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    FrontEnd job(arguments);
    const std::optional<std::uint32_t> code = job.WaitForExit(300s);
    ASSERT_TRUE(code) << "the job hangs: " << job.Text();
    EXPECT_EQ(Bytes(precious), "keep");
    if (c.refused) {
      EXPECT_EQ(*code, 1u) << job.Text();
      EXPECT_NE(job.LastLine().find(*c.refused), std::string::npos) << job.Text();
      EXPECT_EQ(TraySheets(), sheets);
      continue;
    }
    EXPECT_EQ(*code, 0u) << job.Text();
    const std::uint32_t first = c.options.empty() ? 3 : 1;
    for (std::uint32_t page = 0; page < 2; ++page) {
      char name[48];
      std::snprintf(name, sizeof name, "page-%03u-front.png", first + page);
      EXPECT_EQ(Differences(shared.path() / name, sheets[page], Side::kFront), 0u) << name;
    }
    for (const std::string& name : SideNames(2, true, false)) {
      const fs::file_status status = fs::symlink_status(shared.path() / name);
      EXPECT_EQ(status.type(), c.options.empty() ? (c.pipe ? fs::file_type::fifo : fs::file_type::symlink)
                                                 : fs::file_type::regular)
          << name;
    }
  }
}

// The installed machine in a /dev/shm of the test's own, which the monitor,
// the device host and the HAL service the machine starts share.
using InstalledOwnSharedMemory = InOwnSharedMemory<InstalledOutput>;

// A stranger or a member of the root's group plants files at the names of
// the root's objects, writes into the objects during a scan and connects to
// the device host: the owner's scans on the installed road scan.
TEST_F(InstalledOwnSharedMemory, AnotherUserOfTheRootsGroupOrNoneStopsNoScan) {
  auto scan = [&](const std::string& folder) {
    return Run({"--road", "installed", "--source", "duplex", "--output", Output(folder).string()});
  };
  ExpectNoMeddlingStopsAScan(
      emulator::wire::socket_path(root().run_dir()),
      [&](const std::string& folder) {
        Device("paper 1 2");
        return scan(folder);
      },
      [&](const std::string& folder) {
        Device("paper 1 2");
        const std::vector<std::uint32_t> sheets = TraySheets();
        EXPECT_EQ(sheets.size(), 2u);
        const std::uint32_t code = scan(folder);
        EXPECT_EQ(ExpectFedSheetsWhole(Output(folder), sheets, Expected::kColor), sheets.size());
        return code;
      });
}

}  // namespace
