// One scan of the feeder along the whole road: the in-process HAL module
// connects to the scanner's HAL process (started on demand), is the
// pipeline's source, and the progress view behind it hands each finished
// page out as BMP streams that become PNG files.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "client/layer_times.h"
#include "client/scan_options.h"
#include "client/scan_outcome.h"
#include "tools/main_job/stop_notice.h"

namespace mainjob {

// Progress goes to `progress`; `cancel` (may be null) stops the scan after
// the current page, and the pipeline hears of it the moment it is asked; `times` (may be null) gets the time spent in the
// pipeline source and in PNG files; `hal_class` names the scanner's HAL
// (empty: the one the front end installs itself); `finish` (may be null)
// feeds no further sheet but writes the one in hand.
ScanOutcome RunHalRoadScan(const ScanOptions& options, std::FILE* progress, StopNotice* cancel = nullptr,
                           LayerTimes* times = nullptr, const std::string& hal_class = {},
                           const std::atomic<bool>* finish = nullptr);

}  // namespace mainjob
