// The "Debug Start" block that opens every log: date, process, Windows
// version, memory status and processor.
#pragma once

#include <string>
#include <vector>

namespace oem {

std::vector<std::string> DebugStartBlock(double cpu_mhz);

}  // namespace oem
