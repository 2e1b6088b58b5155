// The HAL services' restarts on a clock of the test's own: a service that
// ends at each start is started again after pauses that double up to the
// longest, said once in the log; one that stays up is well again.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "monitor/hal_restarts.h"

namespace monitor {
namespace {

constexpr const char* kHal = "DUNE9XHK_0000_0";

class HalRestartsTest : public ::testing::Test {
 protected:
  HalRestarts Make() {
    HalRestartSeams seams;
    seams.failed = [this] { return std::vector<std::string>(failed_.begin(), failed_.end()); };
    seams.start = [this](const std::string& name) {
      starts_.push_back(now_);
      if (!crashes_) failed_.erase(name);
    };
    seams.now_ms = [this] { return now_; };
    seams.log = [this](const std::string& text) { log_.push_back(text); };
    return HalRestarts(seams, HalRestartTiming{2000, 60000});
  }
  // Looks every `step_ms` (the monitor's idle tick) until `until_ms`.
  void LookUntil(HalRestarts& restarts, std::uint64_t until_ms, std::uint64_t step_ms = 1000) {
    for (; now_ <= until_ms; now_ += step_ms) restarts.Look();
  }
  std::vector<std::uint64_t> Intervals() const {
    std::vector<std::uint64_t> intervals;
    for (std::size_t i = 1; i < starts_.size(); ++i) intervals.push_back(starts_[i] - starts_[i - 1]);
    return intervals;
  }

  std::uint64_t now_ = 0;
  std::set<std::string> failed_{kHal};
  bool crashes_ = true;
  std::vector<std::uint64_t> starts_;
  std::vector<std::string> log_;
};

TEST_F(HalRestartsTest, AServiceEndingAtEachStartIsStartedAfterGrowingPausesSaidOnce) {
  HalRestarts restarts = Make();
  LookUntil(restarts, 300000);
  ASSERT_GE(starts_.size(), 8u);
  EXPECT_EQ(starts_[0], 2000u);  // the first start after the first pause
  // Each end is seen at the next look (1 s later), then the pause doubles.
  const std::vector<std::uint64_t> intervals = Intervals();
  const std::vector<std::uint64_t> expected = {5000, 9000, 17000, 33000, 61000, 61000, 61000};
  EXPECT_EQ(std::vector<std::uint64_t>(intervals.begin(), intervals.begin() + 7), expected);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find(kHal), std::string::npos);
}

TEST_F(HalRestartsTest, AServiceThatStaysUpIsWellAgainAndItsNextEndGetsTheFirstPause) {
  crashes_ = false;
  HalRestarts restarts = Make();
  LookUntil(restarts, 2000);
  ASSERT_EQ(starts_, (std::vector<std::uint64_t>{2000}));
  LookUntil(restarts, 200000);  // runs well for minutes
  failed_.insert(kHal);         // then ends once more
  const std::uint64_t ended = now_;
  LookUntil(restarts, ended + 10000);
  ASSERT_EQ(starts_.size(), 2u);
  EXPECT_EQ(starts_[1] - ended, 2000u);
  EXPECT_TRUE(log_.empty());
}

// Each look says when the next pause ends, so that the monitor looks again
// then rather than at its next turn.
TEST_F(HalRestartsTest, ALookSaysWhenTheNextPauseEnds) {
  HalRestarts restarts = Make();
  EXPECT_EQ(restarts.Look(), 2000u) << "its first end, seen now";
  now_ = 1500;
  EXPECT_EQ(restarts.Look(), 500u);
  now_ = 2000;
  EXPECT_EQ(restarts.Look(), HalRestarts::kNothingDue) << "started: nothing waits";
  ASSERT_EQ(starts_, (std::vector<std::uint64_t>{2000}));
  now_ = 2300;  // ended again soon after
  EXPECT_EQ(restarts.Look(), 4000u);
  failed_.clear();  // started by someone else meanwhile
  EXPECT_EQ(restarts.Look(), HalRestarts::kNothingDue);
}

TEST_F(HalRestartsTest, NothingFailedStartsNothing) {
  failed_.clear();
  HalRestarts restarts = Make();
  LookUntil(restarts, 100000);
  EXPECT_TRUE(starts_.empty());
}

}  // namespace
}  // namespace monitor
