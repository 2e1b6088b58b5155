// The installer's Cancel button hidden while work can't be interrupted.
#pragma once

#include <cstdint>

#include "platform/installer/msi_handle.h"

namespace custom_actions {

inline constexpr std::uint32_t kErrorInstallFailure = 1603;

// Sends the installer the common-data message {2 (Cancel button), 0 (hidden)};
// the installer's answer, or 1603 when the record can't be made.
std::uint32_t DisableCancelButton(platform::MsiHandle session);

}  // namespace custom_actions
