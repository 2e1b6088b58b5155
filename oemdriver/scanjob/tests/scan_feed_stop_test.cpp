// A stop of the scanner's feeding asked while the scanner holds the RESERVE
// UNIT just before a sheet's SCAN (the job's first sheet, or a later one):
// no SCAN goes out, the sheet stays in the tray, the page read fails as a
// cancel, and the page's end alone ends the job (no EndScanJob, as the HAL
// never sends one): the unit and the device are free for the next job. The
// stop is the scanner's (its job's program asked) or this process's (the
// client of a HAL running the library died).
#include <ostream>
#include <string>
#include <thread>

#include "oemdriver/iothread/feed_stop.h"
#include "oemdriver/scanjob/tests/road_fixture.h"
#include "platform/process/process.h"
#include "platform/sync/kernel_objects.h"

namespace oem {
namespace {

// Which sheet's RESERVE UNIT is held, and whose stop comes there.
struct HeldStop {
  std::uint32_t held;
  bool owner_gone;  // this process's stop, not the scanner's
};

void PrintTo(const HeldStop& c, std::ostream* out) {
  *out << (c.owner_gone ? "owner-gone" : "scanners") << "-sheet-" << c.held;
}

// Each case is a test of its own: a whole job and the next, each a few
// seconds' scanning, slow under the thread checker.
class ScanFeedStop : public testing::ScanRoadTest, public ::testing::WithParamInterface<HeldStop> {};

TEST_P(ScanFeedStop, AStopJustBeforeAPickSendsNoScanAndTheJobEndsWithThePage) {
  const ScanParameter w = Window(4, 4, 300);
  const HeldStop c = GetParam();
  const std::string stop_name =
      c.owner_gone ? JobOwnerGoneEventName(static_cast<std::uint32_t>(platform::current_process_id()))
                   : FeedStopEventName("D9XEMU00001");
  {
    const std::uint32_t held = c.held;
    SCOPED_TRACE("held before sheet " + std::to_string(held) + ", " + stop_name);
    Control("tray 1 clear");
    Control("paper 1 3");
    const std::uint32_t top = TopSheet();
    Control("trace 1 clear");
    ASSERT_EQ(api::SetScanParameter(&w), 1);
    platform::Created<platform::Event> stop =
        platform::Event::create(platform::EventReset::kManual, false, stop_name);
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

INSTANTIATE_TEST_SUITE_P(EveryStop, ScanFeedStop,
                         ::testing::Values(HeldStop{1, false}, HeldStop{2, false}, HeldStop{1, true},
                                           HeldStop{2, true}),
                         [](const ::testing::TestParamInfo<HeldStop>& info) {
                           return std::string(info.param.owner_gone ? "OwnerGone" : "Scanners") + "HeldBeforeSheet" +
                                  std::to_string(info.param.held);
                         });

}  // namespace
}  // namespace oem
