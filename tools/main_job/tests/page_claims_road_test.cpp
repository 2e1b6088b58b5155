// The page files of a whole job on the roads the front end installs from
// the build: killed at ten moments of a batch, a job leaves no false page
// and the next job into the folder clears its claims and numbers on; two
// jobs into one folder lose no sheet's sides; a disk that fills as the last
// sheet is written ends the job as the empty feeder does; another user's
// link at any place of the output or --timings path, planted or swapped in
// mid-job, never takes a page or the timings, and the user's own is
// followed.
#include "tools/main_job/tests/page_claims_checks.h"

namespace {

using namespace mainjob::testing;
constexpr const char* kRoads[] = {"adapter", "hal"};

using PageClaimsRoad = PageClaimsRun;

TEST_F(PageClaimsRoad, AKillAtAnyMomentLeavesNoFalsePageAndTheNextJobNumbersOn) {
  for (const char* road : kRoads) ExpectAKillLeavesNoFalsePage(road);
}

TEST_F(PageClaimsRoad, TwoJobsIntoOneFolderLoseNoSheet) {
  for (const char* road : kRoads) {
    SCOPED_TRACE(road);
    ExpectTwoJobsLoseNoSheet(road);
  }
}

TEST_F(PageClaimsRoad, ADiskThatFillsAsTheLastSheetIsWrittenEndsTheJobWell) {
  for (const char* road : kRoads) {
    SCOPED_TRACE(road);
    ExpectADiskFillingAtTheLastSheetEndsWell(road);
  }
}

TEST_F(PageClaimsRoad, OnTheOutputAndTimingsPathsOnlyLinksTheRuleAllowsAreFollowed) {
  for (const char* road : kRoads) ExpectOnlyTheUsersLinksAreFollowed(road);
}

}  // namespace
