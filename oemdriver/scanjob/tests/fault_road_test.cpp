// Faults of the emulated scanner during a scan, through the library's
// exports: each ends the scan with its status, every page finished before it
// stays intact, no thread of the job is left and the next job works.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "oemdriver/driver/driver_api.h"
#include "oemdriver/driver/driver_state.h"
#include "oemdriver/driver/scan_parameter_api.h"
#include "oemdriver/reader/read_api.h"
#include "oemdriver/scanjob/scan_job_api.h"
#include "oemdriver/scanjob/tests/road_fixture.h"

namespace oem {
namespace {

using emulator::Side;
using testing::Page;

constexpr std::uint16_t kContinueOnMultifeed = 1u << 10;
constexpr std::uint32_t kSkewDetection = 1u << 29;
constexpr std::uint32_t kContinueOnSkew = 1u << 27;

class FaultRoad : public testing::ScanRoadTest {
 protected:
  void AdjustTimings(IoTimings& timings) override {
    timings.image_time_out = 1;
    timings.normal_time_out = 1;
    timings.info_poll_limit_ms = 300;
  }
};

// Where a fault is armed: in the path of the second sheet of a two-sheet
// job, or, for the device's own faults, before a second job.
enum class Armed { kSecondSheet, kSecondJob };

struct FaultCase {
  const char* name;
  Armed armed;
  std::vector<std::string> controls;  // the emulator's control commands
  std::uint16_t ext = 0;
  std::uint32_t ext2 = 0;
  StatusPair status;   // the failed page's status; (0, 0): the page is whole
  MessagePair message;  // a whole page's message
  bool unplug = false;  // pull the scanner while its first read hangs
  bool lines_lost = false;  // the scanner dropped lines of a whole page
};

TEST_F(FaultRoad, EachFaultEndsWithItsStatusAndTheNextJobWorks) {
  const FaultCase cases[] = {
      {"jam", Armed::kSecondSheet, {"fault 1 jam 900 sheet 2"}, 0, 0, {103, 2013}, {}},
      {"cover open", Armed::kSecondSheet, {"fault 1 cover 900 sheet 2"}, 0, 0, {104, 2014}, {}},
      {"multifeed, stop", Armed::kSecondSheet, {"fault 1 multifeed 900 force sheet 2"}, 0, 0, {187, 3101}, {}},
      {"multifeed, continue", Armed::kSecondSheet, {"fault 1 multifeed 900 force sheet 2"}, kContinueOnMultifeed, 0,
       {}, {187, 3101}},
      {"skew, stop", Armed::kSecondSheet, {"fault 1 skew 900 sheet 2"}, 0, kSkewDetection, {253, 2033}, {}},
      {"skew, continue", Armed::kSecondSheet, {"fault 1 skew 900 sheet 2"}, 0, kSkewDetection | kContinueOnSkew, {},
       {253, 2033}},
      {"data never ready", Armed::kSecondJob, {"info 1 0 - 1000000"}, 0, 0, {173, 173}, {}},
      {"transfer times out", Armed::kSecondJob, {"hang memread 1 1 3"}, 0, 0, {250, 2023}, {}},
      {"transfer fails", Armed::kSecondJob, {"fail memread 1 1 3"}, 0, 0, {250, 2023}, {}},
      // A block larger than asked is never read into the buffer.
      {"oversize block", Armed::kSecondJob, {"info 1 1 - 1 5000"}, 0, 0, {250, 2023}, {}},
      // A block shorter than asked is what the scanner sent: the page keeps
      // every line that came and ends where the scanner ends it.
      {"short block", Armed::kSecondJob, {"info 1 1 - 1 3"}, 0, 0, {}, {}, false, true},
      {"bad sense", Armed::kSecondJob, {"fault 1 bad-sense 0x28"}, 0, 0, {123, 113}, {}},
      {"unplugged", Armed::kSecondJob, {"hang memread 1 1"}, 0, 0, {250, 2023}, {}, true},
  };
  const std::size_t threads = testing::ThreadCount();
  std::uint32_t sheet = 1;  // the emulator numbers its synthetic sheets on
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    Control("clear-faults");
    Control("paper 1 3");
    Driver().ClearStatusAndMessage();
    ScanParameter w = Window(4, 1, 300);
    w.ExtScanParam = c.ext;
    w.ExtScanParam2 = c.ext2;
    w.EnableBatchScan = c.armed == Armed::kSecondSheet ? 1 : 0;
    ASSERT_EQ(api::SetScanParameter(&w), 1);
    ASSERT_EQ(api::StartScanJob(), 1);
    if (c.armed == Armed::kSecondSheet) {
      for (const std::string& control : c.controls) Control(control);
    }

    // The first sheet is whole.
    ASSERT_EQ(api::StartScan(), 1);
    const Page first = ReadSide(w);
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(Differences(first, sheet, Side::kFront), 0u);
    EXPECT_EQ(api::StopScan(), 1);
    if (c.armed == Armed::kSecondJob) {
      EXPECT_FALSE(Driver().APjobWorking.load()) << "one sheet per job";
      for (const std::string& control : c.controls) Control(control);
    }

    // The fault strikes the second sheet.
    std::thread unplug;
    if (c.unplug) {
      unplug = std::thread([this] {
        Control("wait-blocked 1 10000");
        Control("detach 1");
      });
    }
    const bool started = api::StartScan() == 1;
    const Page second = started ? ReadSide(w) : Page{0, {}, false};
    const bool stopped = api::StopScan() == 1;
    if (unplug.joinable()) unplug.join();
    if (c.status != StatusPair{}) {
      EXPECT_FALSE(second.ok && stopped);
      EXPECT_EQ(Driver().Status(), c.status);
    } else {
      EXPECT_TRUE(second.ok);
      if (c.lines_lost) {
        EXPECT_LT(second.lines, w.LineNum);
      } else {
        EXPECT_EQ(Differences(second, sheet + 1, Side::kFront), 0u);
      }
      EXPECT_EQ(Driver().Message(), c.message);
    }
    api::EndScanJob();
    EXPECT_FALSE(Driver().APjobWorking.load()) << "the job is over";
    EXPECT_EQ(testing::ThreadCountSettled(threads), threads) << "no thread of the job is left";

    // The next job scans, from a clean scanner.
    Control("clear-faults");
    Control("cover 1 open");
    Control("cover 1 closed");
    if (c.unplug) Control("attach 1");
    Control("paper 1 1");
    sheet += 3;
    Driver().ClearStatusAndMessage();
    ScanParameter next = Window(4, 1, 300);
    next.EnableBatchScan = 0;
    ASSERT_EQ(api::SetScanParameter(&next), 1);
    ASSERT_EQ(api::StartScan(), 1) << Driver().Status().status;
    const Page after = ReadSide(next);
    EXPECT_TRUE(after.ok) << Driver().Status().status << "/" << Driver().Status().error_code;
    EXPECT_EQ(Differences(after, sheet, Side::kFront), 0u);
    EXPECT_EQ(api::StopScan(), 1);
    ++sheet;
  }
}

}  // namespace
}  // namespace oem
