// The USB serial number a scanner's device-interface symbolic name carries
// ("\\?\usb#vid_XXXX&pid_XXXX#<serial>#{class}"): the name its feed stop and
// its installation go by.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mainjob {

std::optional<std::string> SerialOfSymbolicName(std::string_view symbolic);

}  // namespace mainjob
