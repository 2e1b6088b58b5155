// The named events the poll thread signals: the button application creates
// them (one per scanner, by FriendlyName) and waits; the HAL only sets them.
#pragma once

#include <string>
#include <string_view>

namespace hal {

// The button application's hardware-interface class id, without braces.
inline constexpr const char* kButtonEventGuid = "E3D53E14-75C1-4C41-BD0C-8602E8607A17";

std::string PaperInButtonEventName(std::string_view friendly_name);
std::string ConfigureButtonEventName(std::string_view friendly_name);

// Sets the event when it exists; false (nothing done) when it does not.
bool SetButtonEvent(const std::string& name);

}  // namespace hal
