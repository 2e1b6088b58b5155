// Ctrl-C at each step of the main job before its first pick, as a real
// process on the roads that install from the build: no sheet leaves the
// tray, and the next job scans every one.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/main_job/tests/dead_client_watch.h"
#include "tools/main_job/tests/front_end_process.h"
#include "tools/main_job/tests/main_job_run.h"
#include "tools/main_job/tests/stop_moments.h"

namespace {

namespace fs = std::filesystem;

// Ctrl-C before the first sheet is picked feeds none, on the roads that
// install from the build, whatever the job is doing then: each command it
// sends the scanner before the pick (finding the scanner, the HAL's start,
// the settings, the view, the payloads), the HAL's process appearing and
// taking the job, and the read after the lamp's warm-up.
class FrontEndInterruptedBeforeThePick : public mainjob::testing::MainJobRun,
                                         public ::testing::WithParamInterface<std::string> {
 protected:
  mainjob::testing::StopRoad Road(const std::string& road) {
    using mainjob::testing::HalServiceProcess;
    mainjob::testing::StopRoad stop;
    stop.start = [road](const fs::path& folder) {
      return std::make_unique<mainjob::testing::FrontEnd>(std::vector<std::string>{
          "--road", road, "--source", "duplex", "--resolution", "100", "--output", folder.string()});
    };
    stop.folder = [this, road](std::size_t job) { return Output("ctrl-c-" + road + "-" + std::to_string(job)); };
    stop.sheets = [this] { return TraySheets(); };
    // Pages at 100 dpi, whole as files: the stop tests compare them with
    // their sheets.
    stop.expect_fed = [this](const fs::path& folder, const std::vector<std::uint32_t>& sheets) {
      return mainjob::testing::FedSheetsWithBothSides(TraySheets(), sheets, folder);
    };
    stop.may_die_at_start = true;
    if (road == "hal") {
      stop.events = {{"as the HAL's process runs", [] { return HalServiceProcess() > 0; }},
                     {"once the HAL holds the scanner for the job", [] {
                        const pid_t hal = HalServiceProcess();
                        return hal > 0 && mainjob::testing::DeadClientStop(hal).has_value();
                      }}};
    }
    return stop;
  }
};

// Each road a test of its own: every step is a job stopped and a whole job
// after it.
TEST_P(FrontEndInterruptedBeforeThePick, CtrlCBeforeTheFirstPickFeedsNoSheet) {
  const std::string& road = GetParam();
  mainjob::testing::ScannerControl scanner(root());
  const mainjob::testing::DeviceControl device = [&scanner](const std::string& command) { return scanner(command); };
  mainjob::testing::ExpectCtrlCAtEachStepBeforeThePickFeedsNone(device, Road(road), 0);
  SCOPED_TRACE("Ctrl-C once the lamp is warm");
  mainjob::testing::ExpectCtrlCAfterTheLampsWarmUpFeedsNone(
      {"--road", road, "--source", "duplex", "--resolution", "100", "--output", Output("lamp-" + road).string()},
      device, {});
}

INSTANTIATE_TEST_SUITE_P(EveryRoad, FrontEndInterruptedBeforeThePick, ::testing::Values("adapter", "hal"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
