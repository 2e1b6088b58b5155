// What the main job checks before and while it feeds sheets, as a real
// process through the scanner's LLD adapter: the output folder is ready
// before the first sheet (made, or refused with no sheet fed), a used folder
// keeps the earlier job's pages, a side that cannot be written stops the
// feeding and says why, a stop asked before the first sheet feeds none, the
// lamp's warm-up is waited out, a lamp switched off is lit and a failed one
// named, and a mode the scanner does not offer is refused with the modes it
// has.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "emulator/probe/device_lock.h"
#include "emulator/testing/page_images.h"
#include "tools/main_job/tests/front_end_process.h"
#include "tools/main_job/tests/main_job_run.h"
#include "tools/main_job/tests/shared_folder.h"

namespace {

using namespace mainjob::testing;
using namespace std::chrono_literals;

class JobGuards : public MainJobRun {
 protected:
  static std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // What --list prints.
  std::string Listing() {
    const fs::path out = Output("list.txt");
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    platform::SpawnOptions options;
    options.program = DUNE9X_SCAN_PATH;
    options.arguments = {DUNE9X_SCAN_PATH, "--list"};
    options.stdout_fd = fd;
    platform::SpawnResult result = platform::Process::spawn(options);
    ::close(fd);
    EXPECT_TRUE(result.process) << result.detail;
    if (result.process) {
      EXPECT_EQ(result.process->wait(120000), platform::WaitResult::Signaled);
    }
    return Bytes(out);
  }
  static std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(JobGuards, AnOutputFolderThatCannotBeMadeFeedsNoSheet) {
  Device("paper 1 2");
  const std::vector<std::uint32_t> tray = TraySheets();
  std::ofstream(Output("a-file")) << "not a folder";
  FrontEnd job({"--output", (Output("a-file") / "pages").string()});
  const std::optional<std::uint32_t> code = job.WaitForExit(120s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1u) << job.Text();
  EXPECT_NE(job.LastLine().find("cannot make the output folder " + (Output("a-file") / "pages").string()),
            std::string::npos)
      << job.Text();
  EXPECT_EQ(TraySheets(), tray);
}

TEST_F(JobGuards, ASecondJobIntoTheSameFolderKeepsTheFirstJobsPages) {
  Device("paper 1 2");
  ASSERT_EQ(Run({"--output", Output("pages").string()}), 0u);
  const std::string first = Bytes(Output("pages") / "page-001-front.png");
  const std::string second = Bytes(Output("pages") / "page-002-front.png");
  ASSERT_FALSE(first.empty());

  // Asked to start at a number that is taken: refused, nothing fed.
  Device("paper 1 2");
  const std::vector<std::uint32_t> tray = TraySheets();
  {
    FrontEnd refused({"--output", Output("pages").string(), "--batch-start", "2"});
    const std::optional<std::uint32_t> code = refused.WaitForExit(120s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 2u) << refused.Text();
    EXPECT_NE(refused.LastLine().find("page-002-front.png"), std::string::npos) << refused.Text();
    EXPECT_EQ(TraySheets(), tray);
  }
  // Without a start number the numbering goes on after the last page.
  FrontEnd again({"--output", Output("pages").string()});
  const std::optional<std::uint32_t> code = again.WaitForExit(120s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0u) << again.Text();
  EXPECT_NE(again.Text().find("this job's pages begin at 3"), std::string::npos) << again.Text();
  EXPECT_EQ(Names(Output("pages")), (std::vector<std::string>{"page-001-front.png", "page-002-front.png",
                                                              "page-003-front.png", "page-004-front.png"}));
  EXPECT_EQ(Bytes(Output("pages") / "page-001-front.png"), first);
  EXPECT_EQ(Bytes(Output("pages") / "page-002-front.png"), second);
  EXPECT_EQ(Differences(Output("pages") / "page-003-front.png", tray[0], Side::kFront), 0u);
}

// A machine whose run/ folder cannot be written (a read-only mount): the
// job's lock cannot be had for a fault that is no other job's, and the job
// says so instead of calling the scanner busy, with no sheet fed.
TEST_F(JobGuards, ALockThatCannotBeHadIsNamedNotCalledBusy) {
  Device("paper 1 2");
  const std::vector<std::uint32_t> tray = TraySheets();
  const fs::path run = root().run_dir();
  if (::mount(run.c_str(), run.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{run};
  ASSERT_EQ(::mount(nullptr, run.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  FrontEnd job({"--output", Output("pages").string()});
  const std::optional<std::uint32_t> code = job.WaitForExit(120s);
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0u) << job.Text();
  EXPECT_EQ(job.Text().find("busy"), std::string::npos) << job.Text();
  EXPECT_NE(job.LastLine().find("cannot take the job's lock in " + run.string() + ": Read-only file system"),
            std::string::npos)
      << job.Text();
  EXPECT_EQ(TraySheets(), tray);
}

// Eight duplex sheets into a small file system of its own, which another
// program fills once the first side is written, on the adapter road and the
// whole road: the feeding stops before a sheet whose sides have nowhere to
// go, every sheet fed has both sides, and the last line names the folder
// and the cause.
TEST_F(JobGuards, AFullDiskStopsTheFeedingAndSaysWhy) {
  for (const char* road : {"adapter", "hal"}) {
    SCOPED_TRACE(road);
    const fs::path small = Output(std::string("small-disk-") + road);
    if (const std::string why = MountSmallDisk(small, "160m"); !why.empty()) GTEST_SKIP() << why;
    const Unmounted unmounted{small};
    Device("paper 1 8");
    const std::vector<std::uint32_t> sheets = TraySheets();
    FrontEnd job({"--road", road, "--source", "duplex", "--mode", "gray", "--output", small.string()});
    ASSERT_TRUE(job.WaitForLine("page 1 front:", 300s)) << job.Text();
    std::optional<DiskFiller> filler(std::in_place, small);
    const std::optional<std::uint32_t> code = job.WaitForExit(300s);
    filler.reset();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1u) << job.Text();
    const std::string last = job.LastLine();
    EXPECT_NE(last.find("cannot write " + small.string() + "/page-"), std::string::npos) << job.Text();
    EXPECT_NE(last.find(": No space left on device"), std::string::npos) << job.Text();
    EXPECT_EQ(job.Text().find("libpng"), std::string::npos) << job.Text();
    fs::remove(small / "another-programs-file");
    const std::size_t fed = ExpectFedSheetsWhole(small, sheets, Expected::kGray);
    EXPECT_GE(fed, 1u) << job.Text();
    EXPECT_LT(fed, sheets.size()) << job.Text();
    Device("tray 1 clear");
  }
}

// The output folder removed mid-job, on the adapter road and the whole road.
TEST_F(JobGuards, AnOutputFolderRemovedMidJobStopsTheFeeding) {
  for (const char* road : {"adapter", "hal"}) {
    SCOPED_TRACE(road);
    ExpectARemovedFolderStopsTheFeeding(road, Output(std::string("removed-") + road) / "scans");
  }
}

// The lamp still warming holds the first sheet: the job waits (and says so)
// and scans once it is warm; Ctrl-C during the wait feeds no sheet.
TEST_F(JobGuards, TheLampsWarmUpIsWaitedOutAndAStopDuringItFeedsNoSheet) {
  Device("paper 1 2");
  const std::vector<std::uint32_t> tray = TraySheets();
  Device("lamp 1 on 600000");
  {
    FrontEnd job({"--output", Output("stopped").string()});
    ASSERT_TRUE(job.WaitForLine("lamp is warming up", 120s)) << job.Text();
    ASSERT_EQ(::kill(job.pid(), SIGINT), 0);
    const std::optional<std::uint32_t> code = job.WaitForExit(60s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 6u) << job.Text();
  }
  EXPECT_EQ(TraySheets(), tray);
  // Nothing written: the folder the job made goes with it.
  EXPECT_FALSE(fs::exists(Output("stopped")));

  // Warm until the job says it waits, then warm at once: the job goes on.
  Device("lamp 1 on 600000");
  FrontEnd job({"--output", Output("warm").string()});
  ASSERT_TRUE(job.WaitForLine("lamp is warming up", 120s)) << job.Text();
  Device("lamp 1 on 0");
  const std::optional<std::uint32_t> code = job.WaitForExit(120s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0u) << job.Text();
  EXPECT_EQ(Differences(Output("warm") / "page-001-front.png", tray[0], Side::kFront), 0u);
  EXPECT_EQ(Differences(Output("warm") / "page-002-front.png", tray[1], Side::kFront), 0u);
}

// The same along the whole road: the HAL's first fill meets the warm lamp.
TEST_F(JobGuards, TheWholeRoadWaitsOutTheLampsWarmUpAndAStopDuringItFeedsNoSheet) {
  Device("paper 1 2");
  const std::vector<std::uint32_t> tray = TraySheets();
  Device("lamp 1 on 600000");
  {
    FrontEnd job({"--road", "hal", "--output", Output("hal-stopped").string()});
    ASSERT_TRUE(job.WaitForLine("lamp is warming up", 300s)) << job.Text();
    ASSERT_EQ(::kill(job.pid(), SIGINT), 0);
    const std::optional<std::uint32_t> code = job.WaitForExit(60s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 6u) << job.Text();
  }
  EXPECT_EQ(TraySheets(), tray);
  Device("lamp 1 on 600000");
  FrontEnd job({"--road", "hal", "--output", Output("hal-warm").string()});
  ASSERT_TRUE(job.WaitForLine("lamp is warming up", 300s)) << job.Text();
  Device("lamp 1 on 0");
  const std::optional<std::uint32_t> code = job.WaitForExit(300s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0u) << job.Text();
  EXPECT_EQ(Differences(Output("hal-warm") / "page-001-front.png", tray[0], Side::kFront), 0u);
  EXPECT_EQ(Differences(Output("hal-warm") / "page-002-front.png", tray[1], Side::kFront), 0u);
}

// A one-time unit attention (the scanner was reset) is no missing scanner.
TEST_F(JobGuards, AOneTimeUnitAttentionIsNoMissingScanner) {
  Device("paper 1 2");
  const std::vector<std::uint32_t> tray = TraySheets();
  Device("fault 1 unit-attention");
  FrontEnd job({"--output", Output("attention").string()});
  const std::optional<std::uint32_t> code = job.WaitForExit(120s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0u) << job.Text();
  EXPECT_EQ(Differences(Output("attention") / "page-001-front.png", tray[0], Side::kFront), 0u);
}

// On both roads: a lamp switched off is lit by the driver and every sheet
// is scanned; a lamp the scanner reports failed is named in the job's last
// line, and no sheet is fed.
TEST_F(JobGuards, ALampSwitchedOffIsLitAndAFailedLampIsNamed) {
  struct Case {
    std::string road;
    const char* failed;  // the scanner's lamp sense: any lamp, the feeder's lamp
  };
  for (const auto& [road, failed] : {Case{"adapter", "0x6000"}, Case{"hal", "0x6002"}}) {
    SCOPED_TRACE(road);
    Device("paper 1 2");
    const std::vector<std::uint32_t> tray = TraySheets();
    Device("lamp 1 off");
    {
      FrontEnd job({"--road", road, "--output", Output(road + "-off").string()});
      const std::optional<std::uint32_t> code = job.WaitForExit(300s);
      ASSERT_TRUE(code);
      EXPECT_EQ(*code, 0u) << job.Text();
      EXPECT_EQ(Differences(Output(road + "-off") / "page-001-front.png", tray[0], Side::kFront), 0u);
      EXPECT_EQ(Differences(Output(road + "-off") / "page-002-front.png", tray[1], Side::kFront), 0u);
    }

    Device("paper 1 2");
    const std::vector<std::uint32_t> kept = TraySheets();
    Device(std::string("sense 1 0x1B 4 ") + failed + " 0 1");
    FrontEnd job({"--road", road, "--output", Output(road + "-failed").string()});
    const std::optional<std::uint32_t> code = job.WaitForExit(300s);
    Device("clear-faults");
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1u) << job.Text();
    EXPECT_NE(job.LastLine().find("the scanner's lamp is off or has failed (error 40)"), std::string::npos)
        << job.Text();
    EXPECT_EQ(TraySheets(), kept);
  }
}

// Another program holding the scanner (its cross-process lock) for longer
// than the job waits: busy, not gone.
// Through the adapter and through the HAL alike: the HAL's connection to a
// held scanner is busy, not a scanner gone.
TEST_F(JobGuards, AScannerAnotherProgramHoldsIsReportedBusy) {
  Device("paper 1 2");
  const std::vector<std::uint32_t> tray = TraySheets();
  for (const char* road : {"adapter", "hal"}) {
    SCOPED_TRACE(road);
    const emulator::DeviceLock held(1, 10000);
    ASSERT_TRUE(held.held());
    FrontEnd job({"--road", road, "--output", Output(std::string("busy-") + road).string()});
    const std::optional<std::uint32_t> code = job.WaitForExit(120s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1u) << job.Text();
    EXPECT_NE(job.LastLine().find("the scanner is busy"), std::string::npos) << job.Text();
  }
  EXPECT_EQ(TraySheets(), tray);
}

// The machine's object lock made unusable (a folder at its name) is no
// other program holding the scanner: the last line names the file, the exit
// status is the machine's own, no sheet is fed, and once it is put right the
// next job scans.
TEST_F(JobGuards, ADamagedObjectLockIsNamedNotReportedBusy) {
  const fs::path lock = root().run_dir() / "kobjects.lock";
  for (const char* road : {"adapter", "hal"}) {
    SCOPED_TRACE(road);
    Device("paper 1 2");
    const std::vector<std::uint32_t> tray = TraySheets();
    fs::remove(lock);
    ASSERT_TRUE(fs::create_directory(lock));
    FrontEnd job({"--road", road, "--output", Output(std::string("damaged-") + road).string()});
    const std::optional<std::uint32_t> code = job.WaitForExit(120s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 7u) << job.Text();
    const std::string last = job.LastLine();
    EXPECT_NE(last.find(lock.string() + " cannot be used: it is a folder"), std::string::npos) << job.Text();
    EXPECT_EQ(last.find("busy"), std::string::npos) << job.Text();
    EXPECT_EQ(TraySheets(), tray);

    ASSERT_TRUE(fs::remove(lock));
    FrontEnd next({"--road", road, "--output", Output(std::string("next-") + road).string()});
    const std::optional<std::uint32_t> scanned = next.WaitForExit(300s);
    ASSERT_TRUE(scanned);
    EXPECT_EQ(*scanned, 0u) << next.Text();
    EXPECT_TRUE(TraySheets().empty());
  }
}

TEST_F(JobGuards, AModeTheScannerDoesNotOfferIsRefusedWithTheModesItHas) {
  Device("paper 1 2");
  const std::vector<std::uint32_t> tray = TraySheets();
  for (const char* mode : {"halftone", "diffusion"}) {
    SCOPED_TRACE(mode);
    FrontEnd job({"--mode", mode, "--output", Output(mode).string()});
    const std::optional<std::uint32_t> code = job.WaitForExit(120s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 2u) << job.Text();
    EXPECT_NE(job.LastLine().find(std::string("--mode ") + mode + ": the scanner offers color, gray and lineart"),
              std::string::npos)
        << job.Text();
    EXPECT_EQ(TraySheets(), tray);
    EXPECT_FALSE(fs::exists(Output(mode) / "page-001-front.png"));
  }
  const std::string listing = Listing();
  EXPECT_NE(listing.find("Modes: color, gray and lineart\n"), std::string::npos) << listing;
  // The machine by its root, the scanner first: nothing of the root's own files.
  EXPECT_EQ(listing.rfind("machine root: " + root().directory().string() + "\nUSB devices: 1\n", 0), 0u) << listing;
  EXPECT_EQ(listing.find("machine.db"), std::string::npos) << listing;
}

// A job refused for its options, or for a road the machine does not have,
// says why at once, feeds no sheet and leaves no folder it made behind.
TEST_F(JobGuards, ARefusedJobSaysWhyAtOnceAndLeavesNoFolderBehind) {
  const fs::path pages = Output("pages");
  fs::create_directories(pages);
  for (const char* name : {"one.png", "two.png"}) {
    emulator::testing::WritePage(emulator::testing::MakePage({}), pages / name);
  }
  Device("paper 1 2");
  const std::vector<std::uint32_t> tray = TraySheets();
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::uint32_t code;
    const char* said;
  };
  const Case cases[] = {
      {"mode", {"--mode", "halftone"}, 2, "--mode halftone: the scanner offers color, gray and lineart"},
      {"resolution", {"--resolution", "250"}, 2,
       "--resolution 250: the scanner offers 100, 150, 200, 300, 400, 500 and 600 dpi in color"},
      {"installed road", {"--road", "installed"}, 1, "has none installed"},
      {"installed road with pages", {"--road", "installed", "--pages", pages.string()}, 1, "has none installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--output", (Output(c.name) / "made" / "too").string()});
    const auto start = std::chrono::steady_clock::now();
    FrontEnd job(arguments);
    const std::optional<std::uint32_t> code = job.WaitForExit(120s);
    ASSERT_TRUE(code);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "not at once";
    EXPECT_EQ(*code, c.code) << job.Text();
    EXPECT_NE(job.LastLine().find(c.said), std::string::npos) << job.Text();
    EXPECT_FALSE(fs::exists(Output(c.name))) << job.Text();
    // The folder it made went again: the last line does not name it.
    EXPECT_EQ(job.LastLine().find(Output(c.name).string()), std::string::npos) << job.Text();
    EXPECT_EQ(TraySheets(), tray);
  }
  // 150 dpi, which the scanner lists, is scanned.
  FrontEnd job({"--resolution", "150", "--output", Output("150").string()});
  ASSERT_EQ(job.WaitForExit(120s), 0u) << job.Text();
  EXPECT_NE(job.Text().find("page 2 front: 1275x1650 color 150 dpi"), std::string::npos) << job.Text();
  const std::string listing = Listing();
  EXPECT_NE(listing.find("Resolutions in color: 100, 150, 200, 300, 400, 500 and 600 dpi\n"), std::string::npos)
      << listing;
}

}  // namespace
