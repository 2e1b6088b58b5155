// A duplex job whose second sheet meets a failed stage (a jam at the pick or
// mid-sheet, the cover opened, the tray emptied, a refused RESERVE UNIT or
// SCAN, a failed or aborted read, the scanner pulled out): the job ends on
// its own with its code and line, the scanner's lock is back as it ends, and
// the next job's first RESERVE UNIT is taken and it scans every sheet left.
// Shared by every program that feeds paper.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulator/probe/device_lock.h"
#include "tools/main_job/tests/stop_moments.h"

namespace mainjob::testing {

struct FailedStage {
  const char* name;
  std::vector<std::string> controls;  // given while sheet 2's RESERVE UNIT is held
  std::uint32_t code;  // the failed job's exit code
  const char* said;    // in its last line
  bool unplug = false;  // pulled out while sheet 2's first image read hangs
};

inline std::vector<FailedStage> FailedStages() {
  return {
      {"a jam at the pick", {"fault 1 pick-jam"}, 4, "paper jam"},
      {"the cover opened before the pick", {"cover 1 open"}, 1, "cover is open"},
      // An empty feeder after finished pages ends the job as a whole one.
      {"the tray emptied before the pick", {"tray 1 clear"}, 0, "2 page sides in"},
      {"a refused RESERVE UNIT", {"sense 1 0x16 4 0x44"}, 1, "reported an error"},
      {"a refused SCAN", {"sense 1 0x1b 4 0x44"}, 1, "reported an error"},
      {"a jam mid-sheet", {"fault 1 jam 900"}, 4, "paper jam"},
      {"the cover opened mid-sheet", {"fault 1 cover 900"}, 1, "cover is open"},
      {"a failed image read", {"fail memread 1 1 3"}, 5, "does not answer"},
      {"a read the scanner aborts", {"info 1 2"}, 1, "cancelled"},
      {"the scanner pulled out mid-sheet", {"hang memread 1 1"}, 5, "unplugged", true},
  };
}

// The first RESERVE UNIT of `trace` answered good (none refused busy before it).
inline bool FirstReserveTaken(const std::string& trace) {
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("ms ") == std::string::npos || line.find(" RESERVE UNIT") == std::string::npos) continue;
    return line.find(" good") != std::string::npos;
  }
  return false;
}

// A front end's end of a failed job: its exit code and last line.
inline void ExpectTheFrontEndsEnd(const FailedStage& stage, FrontEnd& job) {
  const std::optional<std::uint32_t> code = job.WaitForExit(std::chrono::seconds(120));
  ASSERT_TRUE(code) << "the job did not end: " << job.Text();
  EXPECT_EQ(*code, stage.code) << job.Text();
  EXPECT_NE(job.LastLine().find(stage.said), std::string::npos) << job.Text();
}

// `ended(stage, job)` waits for the failed job's end and checks how it ended.
inline void ExpectAFailedStageGivesTheScannerBack(
    ScannerControl& device, const StopRoad& road, std::size_t first_folder,
    const std::function<void(const FailedStage&, FrontEnd&)>& ended = ExpectTheFrontEndsEnd) {
  std::size_t folder_index = first_folder;
  for (const FailedStage& stage : FailedStages()) {
    SCOPED_TRACE(stage.name);
    device("clear-faults");
    const std::vector<std::uint32_t> sheets = ThreeSheetsWithTheFirstReserveHeld(device, road);
    const std::filesystem::path folder = road.folder(folder_index++);
    std::unique_ptr<FrontEnd> job = road.start(folder);
    ASSERT_TRUE(job);
    device("wait-held 1 120000");
    device("hold 1 0x16");
    device("let-go 1");
    device("wait-held 1 120000");
    ASSERT_EQ(Picks(device("trace 1")), 1u) << device("trace 1");
    for (const std::string& control : stage.controls) device(control);
    std::thread unplug;
    if (stage.unplug) {
      unplug = std::thread([&device] {
        device("wait-blocked 1 120000");
        device("detach 1");
      });
    }
    device("let-go 1");
    ended(stage, *job);
    if (unplug.joinable()) unplug.join();
    if (::testing::Test::HasFatalFailure()) return;
    {
      // The failed page's end ended the job: the scanner's lock is back
      // once the failure was told. A HAL's button poll, back at work, takes
      // it around each of its exchanges only: a job that kept it would hold
      // it for its whole time-out.
      const emulator::DeviceLock lock(1, 10000);
      EXPECT_TRUE(lock.held()) << "the scanner is still held: " << job->Text();
    }
    EXPECT_EQ(job->Text().find("busy"), std::string::npos) << job->Text();
    // The first sheet's two sides, and no page of the sheet the stage failed.
    std::vector<std::string> pages;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) pages.push_back(entry.path().filename());
    std::sort(pages.begin(), pages.end());
    EXPECT_EQ(pages, (std::vector<std::string>{"page-001-back.png", "page-001-front.png"})) << job->Text();
    job.reset();

    // The scanner put right: the next job takes it at once and scans every
    // sheet the tray holds.
    device("clear-faults");
    device("cover 1 open");
    device("cover 1 closed");
    if (stage.unplug) device("attach 1");
    if (road.sheets().empty()) device("paper 1 1");
    const std::vector<std::uint32_t> left = road.sheets();
    device("trace 1 clear");
    ExpectTheNextJobScansEverySheet(road, road.folder(folder_index++), left);
    EXPECT_TRUE(FirstReserveTaken(device("trace 1"))) << device("trace 1");
  }
}

}  // namespace mainjob::testing
