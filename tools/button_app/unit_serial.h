// The serial number of the installed unit of a friendly name, as its key
// under the imaging class names it (SymbolicName, "...#<serial>#{class}").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace buttonapp {

std::optional<std::string> SerialOfUnit(std::string_view friendly_name);

}  // namespace buttonapp
