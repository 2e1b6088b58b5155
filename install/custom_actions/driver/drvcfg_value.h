// The model's DRVCFG setting in the machine's registry.
#pragma once

#include <cstdint>
#include <string_view>

namespace driver_actions {

// HKLM Software\Kestrelon\<model> DRVCFG (REG_DWORD) in the 32-bit view; on
// 64-bit Windows the same keys, without the value, in the 64-bit view.
// Failures are skipped.
void WriteDrvcfg(std::string_view model, std::uint32_t value);

// Deletes HKLM Software\Kestrelon\<model> with its tree in both views.
void DeleteModelKey(std::string_view model);

}  // namespace driver_actions
