// The machine's Application event log, as a text file under the machine root
// (eventlog/Application.log): one line per entry, "<UTC time>\t<type>\t<source>\t<text>".
// Control characters in the text become spaces, so an entry stays one line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/base/win_error.h"
#include "platform/machine/machine_root.h"

namespace platform {

inline constexpr std::uint16_t kEventlogErrorType = 1;
inline constexpr std::uint16_t kEventlogWarningType = 2;
inline constexpr std::uint16_t kEventlogInformationType = 4;

std::filesystem::path event_log_path(const MachineRoot& root);

// Appends one entry (ReportEvent); entries of concurrent writers never mix.
Win32Error report_event(std::string_view source, std::uint16_t type, std::string_view text);

}  // namespace platform
