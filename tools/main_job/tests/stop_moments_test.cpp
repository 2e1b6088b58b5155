// Stopping the front end on the roads that install from the build (the
// adapter, the HAL as the scanner's service): a signal at every moment from
// the start to the end of the first sheet's read keeps every sheet that left
// the tray whole, and one before the pick (the scanner held just before
// it too) leaves the tray whole. A second Ctrl-C, which ends at once and
// says the sheet it cost, is a row of the table of endings.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "oemdriver/iothread/feed_stop.h"
#include "platform/sync/kernel_objects.h"
#include "tools/main_job/tests/failed_stage.h"
#include "tools/main_job/tests/main_job_run.h"
#include "tools/main_job/tests/stop_moments.h"

namespace {

using namespace mainjob::testing;

class FrontEndStopped : public MainJobRun {
 protected:
  std::unique_ptr<FrontEnd> Start(const char* road, const fs::path& folder, const char* scanner = nullptr) {
    std::vector<std::string> arguments{"--road", road, "--source", "duplex", "--resolution", "300", "--output",
                                       folder.string()};
    if (scanner != nullptr) arguments.insert(arguments.end(), {"--scanner", scanner});
    return std::make_unique<FrontEnd>(std::move(arguments));
  }
  StopRoad Road(const char* road) {
    StopRoad stop;
    stop.start = [this, road](const fs::path& folder) { return Start(road, folder); };
    stop.folder = [this, road](std::size_t moment) {
      return Output(std::string("stop-") + road + "-" + std::to_string(moment));
    };
    stop.sheets = [this] { return TraySheets(); };
    stop.expect_fed = [this](const fs::path& folder, const std::vector<std::uint32_t>& sheets) {
      return ExpectFedSheetsWhole(folder, sheets, Expected::kColor);
    };
    stop.may_die_at_start = true;
    return stop;
  }
};

TEST_F(FrontEndStopped, AStopAtAnyMomentOfTheFirstSheetKeepsEveryFedSheetOnEveryRoad) {
  ScannerControl device(root());
  for (const char* road : {"adapter", "hal"}) {
    SCOPED_TRACE(road);
    ExpectEveryStopKeepsEveryFedSheet(device, Road(road));
  }
}

// A stop that comes just before the pick, with the scanner held at the
// command before it, feeds no sheet on either road, and the scanner is
// given back at once for the next job.
TEST_F(FrontEndStopped, AStopJustBeforeAPickFeedsNoSheetOnEveryRoad) {
  ScannerControl device(root());
  for (const char* road : {"adapter", "hal"}) {
    SCOPED_TRACE(road);
    ExpectAStopJustBeforeAPickFeedsNoSheet(device, Road(road), 100);
  }
}

// A duplex job that fails at a stage of its second sheet ends on its own,
// with its code and line, and gives the scanner back on either road: the
// next job's first RESERVE UNIT is taken and it scans every sheet left.
TEST_F(FrontEndStopped, AFailedStageGivesTheScannerBackOnEveryRoad) {
  ScannerControl device(root());
  for (const char* road : {"adapter", "hal"}) {
    SCOPED_TRACE(road);
    ExpectAFailedStageGivesTheScannerBack(device, Road(road), 200);
  }
}

// The HAL outlives a killed front end: the dead job picks no further sheet.
TEST_F(FrontEndStopped, AKilledJobsHalPicksNoFurtherSheet) {
  ScannerControl device(root());
  ExpectAKilledClientsJobPicksNoFurtherSheet(device, Road("hal"), 300);
}

// Two scanners: a job on the second scans every sheet of its tray while a
// job of the first is asked to stop, and while another job of the first
// starts (the front end runs one job a machine: the first scanner's job is
// the button application's watch, played here). Scanner 2's job on each road.
TEST_F(FrontEndStopped, AStopOfOneScannersJobLeavesAnotherScannerScanning) {
  ScannerControl device(root());
  device("add 0xE7A2 0x04DD D9XEMU00002");
  for (const char* road : {"adapter", "hal"}) {
    SCOPED_TRACE(road);
    device("tray 2 clear");
    device("paper 2 3");
    device("pace 2 20");  // three seconds a sheet: the stop comes mid-batch
    device("trace 2 clear");
    const std::vector<std::uint32_t> sheets = TraySheets(2);
    const fs::path folder = Output(std::string("second-scanner-") + road);
    std::unique_ptr<FrontEnd> job = Start(road, folder, "D9XEMU00002");
    for (const auto begun = FrontEnd::Clock::now(); TraceView::Of(device("trace 2")).image_reads < 1;) {
      ASSERT_LT(FrontEnd::Clock::now() - begun, std::chrono::seconds(120)) << "no sheet is read: " << job->Text();
      ASSERT_FALSE(job->WaitForExit(std::chrono::seconds(0))) << job->Text();
    }
    {
      // The first scanner's job, stopped, and another of it starting.
      platform::Created<platform::Event> stopped = platform::Event::create(
          platform::EventReset::kManual, false, oem::FeedStopEventName("D9XEMU00001"));
      ASSERT_TRUE(stopped.ok());
      stopped.object.set();
      const platform::Created<platform::Event> starting = platform::Event::create(
          platform::EventReset::kManual, false, oem::FeedStopEventName("D9XEMU00001"));
      ASSERT_TRUE(starting.ok());
      const std::optional<std::uint32_t> code = job->WaitForExit(std::chrono::seconds(180));
      ASSERT_TRUE(code) << job->Text();
      EXPECT_EQ(*code, 0u) << job->Text();
    }
    EXPECT_EQ(ExpectFedSheetsWhole(folder, sheets, Expected::kColor, 2), sheets.size()) << job->Text();
  }
  device("pace 2 0");
}

}  // namespace
