// GetBackgroundRaster: starts a job when none runs, waits for the job's
// raster (or its IO thread's end) and copies it.
#include "oemdriver/background/background_api.h"

#include "oemdriver/background/background_state.h"
#include "oemdriver/debuglog/debug_log.h"
#include "oemdriver/driver/driver_state.h"
#include "oemdriver/driver/export_frame.h"
#include "oemdriver/reader/scan_reader.h"

namespace oem::api {

int GetBackgroundRaster(std::uint8_t* buffer, std::uint32_t length) {
  DebugPrint(kLogLevelCalls, "=> GetBackgroundRaster");
  const int result = GuardExport([&] {
    BackgroundState& background = Background();
    if (!Driver().APjobWorking.load()) {
      const bool started = background.start_job_if_idle && background.start_job_if_idle();
      if (!started) {
        if (Driver().CallStatus().status == 0) Driver().SetStatusFromCode(kErrorSystem);
        return 0;
      }
    }
    background.CopyOut(buffer, length, JobReader().RearPagePending());
    return 1;
  });
  DebugPrint(kLogLevelCalls, "<= GetBackgroundRaster Ret=%d", result);
  return result;
}

}  // namespace oem::api
