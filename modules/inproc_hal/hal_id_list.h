// The module's constants: its model, the ten HAL class ids a client may bind
// to, and the file names it is known by.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/com/guid.h"

namespace inproc_hal {

inline constexpr std::string_view kModelShortName = "DUNE9X";
inline constexpr std::string_view kModuleFileName = "DUNE9XIP.dll";
inline constexpr std::string_view kSettingsPluginFileName = "DUNE9XQK.dll";

// The class ids of HAL instances 0 to 9.
extern const std::array<platform::CLSID, 10> kHalClassIds;

// Control 0's answer: the model and the ten class ids as a HALIDList.
std::string HalIdListXml();

}  // namespace inproc_hal
