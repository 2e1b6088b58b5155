// A duplex job whose second sheet meets a failed stage (the pick, the unit,
// the read, the device gone), driven as the HAL drives it: page by page, no
// EndScanJob. The failed page's end alone ends the job, so the unit and the
// device are free at once and the next job scans every sheet left.
#include <string>
#include <thread>
#include <vector>

#include "oemdriver/scanjob/tests/road_fixture.h"

namespace oem {
namespace {

// The device's own time-outs: a command held past a shorter one would fail
// on the host's side, a stage other than the case's.
using ScanFailedStage = testing::ScanRoadTest;

struct FailedStage {
  const char* name;
  std::vector<std::string> controls;  // given while sheet 2's RESERVE UNIT is held
  StatusPair status;
  bool unplug = false;  // pulled while sheet 2's first read hangs
};

TEST_F(ScanFailedStage, TheFailedPageEndsTheJobAndTheNextJobScansTheRest) {
  const FailedStage stages[] = {
      {"jam at the pick", {"fault 1 pick-jam"}, {103, 2013}},
      {"cover opened before the pick", {"cover 1 open"}, {104, 2014}},
      {"tray emptied before the pick", {"tray 1 clear"}, {105, 2015}},
      {"SCAN refused", {"sense 1 0x1b 4 0x44"}, {123, 2999}},
      {"RESERVE UNIT refused", {"sense 1 0x16 4 0x44"}, {123, 2999}},
      {"jam mid-sheet", {"fault 1 jam 900"}, {103, 2013}},
      {"cover opened mid-sheet", {"fault 1 cover 900"}, {104, 2014}},
      {"read fails", {"fail memread 1 1 3"}, {250, 2023}},
      {"read aborted by the scanner", {"info 1 2"}, {159, 2010}},
      {"unplugged mid-sheet", {"hang memread 1 1"}, {250, 2023}, true},
  };
  const ScanParameter w = Window(4, 4, 300);
  for (const FailedStage& stage : stages) {
    SCOPED_TRACE(stage.name);
    Control("clear-faults");
    Control("tray 1 clear");
    Control("paper 1 3");
    Driver().ClearStatusAndMessage();
    const std::uint32_t top = TopSheet();
    ASSERT_EQ(api::SetScanParameter(&w), 1);
    Control("hold 1 0x16");
    ASSERT_EQ(api::StartScan(), 1);
    Control("wait-held 1 10000");
    Control("hold 1 0x16");
    Control("let-go 1");
    ReadSheet(w, top, true);
    Control("wait-held 1 10000");
    for (const std::string& control : stage.controls) Control(control);
    std::thread unplug;
    if (stage.unplug) {
      unplug = std::thread([this] {
        Control("wait-blocked 1 10000");
        Control("detach 1");
      });
    }
    Control("let-go 1");

    const bool started = api::StartScan() == 1;
    const testing::Page failed = started ? ReadSide(w) : testing::Page{0, {}, false};
    const bool stopped = api::StopScan() == 1;
    if (unplug.joinable()) unplug.join();
    EXPECT_FALSE(failed.ok && stopped);
    EXPECT_EQ(Driver().Status(), stage.status) << Driver().Status().status << "/" << Driver().Status().error_code;
    EXPECT_FALSE(Driver().APjobWorking.load()) << "the failed page ended the job";
    if (!stage.unplug) {
      EXPECT_EQ(State("reserved"), "0");
    }

    // The next job takes the device at once and scans every sheet left.
    Control("clear-faults");
    Control("cover 1 open");
    Control("cover 1 closed");
    if (stage.unplug) Control("attach 1");
    if (State("sheets") == "0") Control("paper 1 1");
    Driver().ClearStatusAndMessage();
    const std::uint32_t left = static_cast<std::uint32_t>(std::stoul(State("sheets")));
    const std::uint32_t next = TopSheet();
    for (std::uint32_t sheet = next; sheet < next + left; ++sheet) ReadSheet(w, sheet);
    EXPECT_EQ(State("sheets"), "0");
    EXPECT_FALSE(Driver().APjobWorking.load());
  }
}

}  // namespace
}  // namespace oem
