// The IO thread of a library scan job: the seam through which the engine
// starts it, filled from the job and the current device.
#pragma once

#include "oemdriver/engine/scan_engine.h"
#include "oemdriver/engine/scan_job.h"

namespace oem {

// Runs the IO thread on the current device of the driver state for `job`;
// the engine gives the job's starting feeder status and keeps skew angles.
IoThreadEntry MakeIoThreadEntry(ScanEngine& engine);

}  // namespace oem
