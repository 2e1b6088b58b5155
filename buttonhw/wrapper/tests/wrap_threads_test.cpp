// Wrappers on several threads over one source: two opening it at once, and
// a source announcing from its own thread while its wrapper goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>

#include "buttonhw/session/session_table.h"
#include "buttonhw/wrapper/tests/wrap_fixture.h"

using namespace twain;
using namespace buttonhw_testing;

namespace {

class WrapThreads : public WrapTest {};

TEST_F(WrapThreads, TwoOpeningAtOnceOneGetsItTheOtherIsTold) {
  for (int round = 0; round < 20; ++round) {
    Source().Reset(ScannerScript());
    CTWAINwrap first;
    CTWAINwrap second;
    _JLSTATUS results[2] = {};
    std::latch go(2);
    auto open = [&](CTWAINwrap& wrap, _JLSTATUS& result) {
      _JLSCANINFO info = default_scan_info();
      go.arrive_and_wait();
      result = wrap.Initialize(info, kSourcePath);
    };
    std::thread a(open, std::ref(first), std::ref(results[0]));
    std::thread b(open, std::ref(second), std::ref(results[1]));
    a.join();
    b.join();
    CTWAINwrap& winner = results[0] == JLHARDWARE_STATUS_OK ? first : second;
    CTWAINwrap& loser = results[0] == JLHARDWARE_STATUS_OK ? second : first;
    ASSERT_EQ(std::count(std::begin(results), std::end(results), JLHARDWARE_STATUS_OK), 1) << round;
    EXPECT_EQ(std::count(std::begin(results), std::end(results), JLHARDWARE_STATUS_DRIVERBUSY), 1) << round;
    EXPECT_EQ(loser.session_key(), 0);
    EXPECT_EQ(Source().AppId(), static_cast<TW_UINT32>(winner.session_key()));
    // Once the winner lets go, the other opens.
    _JLSCANINFO info = default_scan_info();
    winner.Uninitialize(info);
    EXPECT_EQ(loser.Initialize(info, kSourcePath), JLHARDWARE_STATUS_OK);
  }
}

TEST_F(WrapThreads, AnnouncementsRacingTheWrappersEnd) {
  for (int round = 0; round < 50; ++round) {
    testds::Script script = ScannerScript();
    script.announce = testds::Announcement::kFromThread;
    auto wrap = Opened(script);
    int key = wrap->session_key();
    auto session = SessionTable::Instance().Find(key);
    ASSERT_NE(session, nullptr);
    platform::Event event;
    ASSERT_EQ(session->Enable(&event), kTwOk);
    session.reset();
    // The source's thread calls back while the session is dropped.
    wrap.reset();
    Source().JoinAnnouncer();
    EXPECT_EQ(SessionTable::Instance().Find(key), nullptr);
  }
}

}  // namespace
