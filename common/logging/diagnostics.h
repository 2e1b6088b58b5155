// Starting and stopping this module's logging core.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace common {

// Starts the logging thread once (until a stop) and returns when it has set
// up the sink, or found that there is no configuration server.
void StartDiagnostics(const std::string& company, const std::string& application);

// Stops the logging thread and waits for it; the module's lines stop. Safe
// without a start.
void StopDiagnostics();

// How many configuration readings the logging thread has finished since the
// module loaded; with the wait below, lets a caller follow a change event.
std::uint64_t DiagnosticsConfigReads();

// Waits until more than `after` readings are finished; false on time-out.
bool WaitForDiagnosticsConfigRead(std::uint64_t after, std::chrono::milliseconds timeout);

}  // namespace common
