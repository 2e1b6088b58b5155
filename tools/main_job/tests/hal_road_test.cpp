// The main job along the whole road as a real process: the HAL program as a
// local server started on demand, the in-process HAL module as pipeline
// source and the progress view behind it. Duplex and simplex pages equal
// their emulated sheets through the driver's tone tables; an empty feeder
// and a jam end with their exit codes, keep nothing half-written, and the
// next run scans again.
#include "tools/main_job/tests/main_job_run.h"

namespace {

using namespace mainjob::testing;

class MainJobThroughHal : public MainJobRun {
 protected:
  std::string PageName(std::uint32_t page, const char* side) {
    char name[32];
    std::snprintf(name, sizeof name, "page-%03u-%s.png", page, side);
    return name;
  }
};

TEST_F(MainJobThroughHal, DuplexAndSimplexPagesEqualTheirSheets) {
  struct Case {
    const char* source;
    bool back;
  };
  for (const Case& c : {Case{"duplex", true}, Case{"simplex", false}}) {
    SCOPED_TRACE(c.source);
    Device("paper 1 2");
    const std::vector<std::uint32_t> sheets = TraySheets();
    ASSERT_EQ(sheets.size(), 2u);
    ASSERT_EQ(Run({"--road", "hal", "--source", c.source, "--output", Output(c.source).string()}), 0u);
    for (std::uint32_t page : {1u, 2u}) {
      EXPECT_EQ(Differences(Output(c.source) / PageName(page, "front"), sheets[page - 1], Side::kFront), 0u);
      if (c.back) {
        EXPECT_EQ(Differences(Output(c.source) / PageName(page, "back"), sheets[page - 1], Side::kRear), 0u);
      } else {
        EXPECT_FALSE(fs::exists(Output(c.source) / PageName(page, "back")));
      }
    }
    EXPECT_FALSE(fs::exists(Output(c.source) / PageName(3, "front")));
  }
  // The package is installed under its Windows names.
  for (const char* name : {"DUNE9XHK_0000_0.exe", "DUNE9XIP.dll", "DUNE9XK.dll"}) {
    EXPECT_TRUE(fs::exists(emulator::system_folder(root()) / name)) << name;
  }
}

TEST_F(MainJobThroughHal, EmptyFeederAndJamEndWithTheirCodesAndTheNextRunScans) {
  Device("tray 1 clear");
  EXPECT_EQ(Run({"--road", "hal", "--output", Output("empty").string()}), 3u);
  Device("paper 1 2");
  const std::vector<std::uint32_t> sheets = TraySheets();
  ASSERT_EQ(sheets.size(), 2u);
  Device("fault 1 jam 1000");
  EXPECT_EQ(Run({"--road", "hal", "--output", Output("jam").string()}), 4u);
  EXPECT_FALSE(fs::exists(Output("jam") / "page-001-front.png")) << "no half page is written";
  Device("cover 1 open");
  Device("cover 1 closed");
  ASSERT_EQ(Run({"--road", "hal", "--output", Output("next").string()}), 0u);
  EXPECT_EQ(Differences(Output("next") / "page-001-front.png", sheets[1], Side::kFront), 0u);
}

}  // namespace
