// The Windows path of this module's own file (GetModuleFileName of its
// instance): found from an address inside it, so a second copy loaded from
// another folder answers for itself.
#pragma once

#include <optional>
#include <string>

namespace inproc_hal {

// Nullopt when the file lies outside the machine's drive.
std::optional<std::string> OwnModulePath();

}  // namespace inproc_hal
