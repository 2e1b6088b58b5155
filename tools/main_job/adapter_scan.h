// One scan of the feeder through the scanner's LLD adapter: the scanner
// opened and locked by its device path, the options turned into current
// settings, and pages read chunk by chunk up to their boundaries; every page
// side becomes a PNG file as soon as it is complete.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "tools/main_job/adapter_binding.h"
#include "tools/main_job/scan_options.h"
#include "tools/main_job/scan_session.h"
#include "tools/main_job/scan_window.h"

namespace mainjob {

// Progress goes to `progress`, one line a page side; `cancel` (may be null)
// stops the scan after the current read.
ScanOutcome RunAdapterScan(const ScanOptions& options, const AdapterBinding& adapter, const std::string& devicePath,
                           std::FILE* progress, const std::atomic<bool>* cancel = nullptr);

// What an adapter error means to a user.
Failure ClassifyAdapterFailure(const AdapterAnswer& answer);

}  // namespace mainjob
