// One scan of the feeder through the OEM library's exports: every page side
// becomes a PNG file as soon as it is complete.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "tools/main_job/oem_scan_binding.h"
#include "tools/main_job/scan_options.h"

namespace mainjob {

struct ScanOutcome {
  int exit_code = 0;
  std::string reason;  // one line; empty on success
  int pages = 0;       // page sides written
};

// Progress goes to `progress`, one line a page side; `cancel` (may be null)
// asks the scanner to stop after the current read.
ScanOutcome RunScan(const ScanOptions& options, const OemScanBinding& oem, std::FILE* progress,
                    const std::atomic<bool>* cancel = nullptr);

}  // namespace mainjob
