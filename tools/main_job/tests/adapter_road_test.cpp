// The main job as a real process scanning through the scanner's LLD adapter:
// every page side of a duplex run equals its emulated sheet through the
// driver's tone tables, and an empty feeder and a jam end with their exit
// codes while the next run scans again.
#include "tools/main_job/tests/encoder_budget.h"
#include "tools/main_job/tests/main_job_run.h"

namespace {

using namespace mainjob::testing;

class MainJobThroughAdapter : public MainJobRun {};

TEST_F(MainJobThroughAdapter, DuplexPagesEqualTheirSheets) {
  Device("paper 1 2");
  const std::vector<std::uint32_t> sheets = TraySheets();
  ASSERT_EQ(sheets.size(), 2u);
  const fs::path timings = Output("duplex.timings");
  ASSERT_EQ(Run({"--source", "duplex", "--output", Output("duplex").string(), "--timings", timings.string()}), 0u);
  for (std::uint32_t page : {1u, 2u}) {
    const std::uint32_t sheet = sheets[page - 1];
    char front[32], back[32];
    std::snprintf(front, sizeof front, "page-%03u-front.png", page);
    std::snprintf(back, sizeof back, "page-%03u-back.png", page);
    EXPECT_EQ(Differences(Output("duplex") / front, sheet, Side::kFront), 0u) << front;
    EXPECT_EQ(Differences(Output("duplex") / back, sheet, Side::kRear), 0u) << back;
  }
  EXPECT_TRUE(fs::exists(emulator::system_folder(root()) / "DUNE9XK.dll"));
  // The library and the adapter each have their own time; nothing of the
  // whole road ran.
  std::map<std::string, double> layers = Timings(timings);
  EXPECT_EQ(layers["sides"], 4);
  for (const char* layer : {"oem", "adapter", "png", "first_side", "last_side", "peak_kib"}) {
    EXPECT_GT(layers[layer], 0) << layer;
  }
  for (const char* layer : {"hal", "inproc", "view", "view_worker"}) EXPECT_EQ(layers[layer], 0) << layer;
  EXPECT_LE(layers["first_side"], layers["last_side"]);
  EXPECT_LE(layers["last_side"], layers["scan"]);
  ExpectHeldWithinTheBudget(layers);
  ExpectNoLayerTimesLeft();
}

TEST_F(MainJobThroughAdapter, EmptyFeederAndJamEndWithTheirCodesAndTheNextRunScans) {
  Device("tray 1 clear");
  EXPECT_EQ(Run({"--output", Output("empty").string()}), 3u);
  Device("paper 1 2");
  const std::vector<std::uint32_t> sheets = TraySheets();
  ASSERT_EQ(sheets.size(), 2u);
  Device("fault 1 jam 1000");
  EXPECT_EQ(Run({"--output", Output("jam").string()}), 4u);
  EXPECT_FALSE(fs::exists(Output("jam") / "page-001-front.png")) << "no half page is written";
  // The jammed sheet goes out through the cover; the next sheet scans whole.
  Device("cover 1 open");
  Device("cover 1 closed");
  ASSERT_EQ(Run({"--output", Output("next").string()}), 0u);
  EXPECT_EQ(Differences(Output("next") / "page-001-front.png", sheets[1], Side::kFront), 0u);
}

}  // namespace
