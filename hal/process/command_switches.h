// The HAL program's command line: one of its switches after '-' or '/', in
// any case; other words (such as the "-Embedding" a starter may add) are
// passed over.
#pragma once

#include <span>
#include <string>

namespace hal {

enum class HalSwitch { kNone, kRegServer, kUnregServer, kRegServerPerUser, kUnregServerPerUser, kService };

// The first switch among `arguments` (argv without the program name).
HalSwitch parse_switches(std::span<const std::string> arguments);

}  // namespace hal
