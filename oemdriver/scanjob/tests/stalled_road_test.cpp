#include "oemdriver/scanjob/tests/road_fixture.h"

namespace oem {
namespace {

// The reader never waits for good: a scanner whose transfer stalls ends the
// read with a read time-out after the reader's longest wait, and the job
// still ends cleanly. The reading starts once the transfer is stalled, which
// is held far longer than that wait and only let go by the test, so the order
// does not depend on the load.
class StalledRoad : public testing::ScanRoadTest {
 protected:
  void AdjustTimings(IoTimings& timings) override {
    timings.image_time_out = 600;
    timings.normal_time_out = 1;
    timings.read_wait_ms = 300;
  }
};

TEST_F(StalledRoad, AReadThatGetsNothingEndsWithATimeOut) {
  const std::size_t threads = testing::ThreadCount();
  Control("paper 1 2");
  ScanParameter w = Window(2, 1, 100);
  ASSERT_EQ(api::SetScanParameter(&w), 1);
  ASSERT_EQ(api::StartScanJob(), 1);
  Control("hang memread 1 1");
  ASSERT_EQ(api::StartScan(), 1);
  // Read only once the transfer is stalled: the job's set-up, however long it
  // takes, sends no bytes either.
  Control("wait-blocked 1 60000");
  EXPECT_FALSE(ReadSide(w).ok);
  EXPECT_EQ(Driver().Status(), (StatusPair{173, 173}));
  EXPECT_EQ(State("blocked_calls"), "1") << "the transfer is still stalled";
  // The stalled transfer gives up at last; the job ends.
  Control("expire 1");
  EXPECT_EQ(api::StopScan(), 0);
  api::EndScanJob();
  EXPECT_FALSE(Driver().APjobWorking.load());
  EXPECT_EQ(testing::ThreadCountSettled(threads), threads) << "no thread of the job is left";

  // The next job waits as long as a working scanner may need.
  Control("clear-faults");
  Driver().ClearStatusAndMessage();
  Driver().io_timings.read_wait_ms = IoTimings{}.read_wait_ms;
  ASSERT_EQ(api::StartScan(), 1);
  EXPECT_TRUE(ReadSide(w).ok) << "the next job works";
  EXPECT_EQ(api::StopScan(), 1);
}


// A scanner that stops answering in the middle of a job: the first call that
// runs into the device's time-out ends the job's traffic. The reads, retries
// and clean-up after it do not each wait out another time-out.
class SilentScanner : public testing::ScanRoadTest {
 protected:
  void AdjustTimings(IoTimings& timings) override {
    timings.image_time_out = 1;
    timings.normal_time_out = 1;
  }
};

TEST_F(SilentScanner, OnlyOneCallWaitsOutTheTimeOut) {
  Control("paper 1 2");
  ScanParameter w = Window(2, 1, 100);
  ASSERT_EQ(api::SetScanParameter(&w), 1);
  ASSERT_EQ(api::StartScanJob(), 1);
  for (const char* kind : {"setdata", "getdata", "status", "info", "memread"}) {
    Control(std::string("hang ") + kind + " 1 1 1000");
  }
  api::StartScan();
  ReadSide(w);
  api::StopScan();
  api::EndScanJob();
  EXPECT_FALSE(Driver().APjobWorking.load());
  EXPECT_EQ(State("hung_calls"), "1") << "every call after the first time-out waited for it again";
  EXPECT_EQ(State("blocked_calls"), "0");
}

}  // namespace
}  // namespace oem
