// The process-wide limits of the power time-outs (minutes), which the device
// objects fill from the supported-settings document and the registry, and
// the machine's DisablePowerOff setting.
#pragma once

#include <cstdint>
#include <string>

namespace lld {

struct PowerTimeoutLimits {
  std::uint16_t offMinimum = 0;
  std::uint16_t offMaximum = 4320;
  std::uint16_t offDefault = 240;
  std::uint16_t sleepMinimum = 0;
  std::uint16_t sleepMaximum = 240;
  std::uint16_t sleepDefault = 15;
};

// A consistent copy of the process's limits, and their replacement; several
// threads of the adapter read them while a device operation writes them.
PowerTimeoutLimits GetPowerLimits();
void SetPowerLimits(const PowerTimeoutLimits& limits);

// Whether HKLM\Software\Kestrelon (64-bit view) has DisablePowerOff set: a
// number that is not 0, or a short value of another type with a non-zero byte.
bool IsPowerOffDisabled();

}  // namespace lld
