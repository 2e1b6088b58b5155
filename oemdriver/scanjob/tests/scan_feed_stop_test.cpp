// A stop of the scanner's feeding asked while the scanner holds the RESERVE
// UNIT just before a sheet's SCAN (the job's first sheet, or a later one):
// no SCAN goes out, the sheet stays in the tray, the page read fails as a
// cancel, and the page's end alone ends the job (no EndScanJob, as the HAL
// never sends one): the unit and the device are free for the next job. The
// stop is the scanner's (its job's program asked) or this process's (the
// client of a HAL running the library died).
#include <string>
#include <thread>

#include "oemdriver/iothread/feed_stop.h"
#include "oemdriver/scanjob/tests/road_fixture.h"
#include "platform/process/process.h"
#include "platform/sync/kernel_objects.h"

namespace oem {
namespace {

using ScanFeedStop = testing::ScanRoadTest;

TEST_F(ScanFeedStop, AStopJustBeforeAPickSendsNoScanAndTheJobEndsWithThePage) {
  const ScanParameter w = Window(4, 4, 300);
  struct Case {
    std::uint32_t held;
    std::string stop_name;
  };
  const std::string scanners = FeedStopEventName("D9XEMU00001");
  const std::string owner_gone = JobOwnerGoneEventName(static_cast<std::uint32_t>(platform::current_process_id()));
  for (const Case& c : {Case{1, scanners}, Case{2, scanners}, Case{1, owner_gone}, Case{2, owner_gone}}) {
    const std::uint32_t held = c.held;
    SCOPED_TRACE("held before sheet " + std::to_string(held) + ", " + c.stop_name);
    Control("tray 1 clear");
    Control("paper 1 3");
    const std::uint32_t top = TopSheet();
    Control("trace 1 clear");
    ASSERT_EQ(api::SetScanParameter(&w), 1);
    platform::Created<platform::Event> stop =
        platform::Event::create(platform::EventReset::kManual, false, c.stop_name);
    ASSERT_TRUE(stop.ok());
    // Asked while the RESERVE UNIT is held, and let go at once: the hold
    // stays far within the device time-out.
    std::size_t scans_when_held = 0;
    auto stop_when_held = [&] {
      Control("wait-held 1 60000");
      scans_when_held = Scans(Control("trace 1"));
      stop.object.set();
      Control("let-go 1");
    };
    Control("hold 1 0x16");
    ASSERT_EQ(api::StartScan(), 1);
    if (held == 1) {
      stop_when_held();
    } else {
      Control("wait-held 1 60000");
      // The next RESERVE UNIT is held before this one goes on; the stop
      // comes there while this sheet is read.
      Control("hold 1 0x16");
      Control("let-go 1");
      std::thread stopper(stop_when_held);
      ReadSheet(w, top, true);
      stopper.join();
      ASSERT_EQ(api::StartScan(), 1);
    }
    EXPECT_EQ(scans_when_held, held - 1);
    const testing::Page page = ReadSide(w);
    EXPECT_FALSE(page.ok);
    EXPECT_EQ(page.lines, 0u);
    EXPECT_EQ(Driver().Status(), (StatusPair{159, 2010}));
    api::StopScan();
    stop.object.close();
    EXPECT_FALSE(Driver().APjobWorking.load());
    EXPECT_EQ(State("reserved"), "0");
    EXPECT_EQ(Scans(Control("trace 1")), held - 1) << Control("trace 1");
    EXPECT_EQ(State("sheets"), std::to_string(3 - (held - 1)));

    // The next job takes the device at once and scans every sheet left.
    Driver().ClearStatusAndMessage();
    for (std::uint32_t sheet = top + held - 1; sheet < top + 3; ++sheet) ReadSheet(w, sheet);
    EXPECT_FALSE(Driver().APjobWorking.load());
    EXPECT_EQ(State("sheets"), "0");
  }
}

}  // namespace
}  // namespace oem
