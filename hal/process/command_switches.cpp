// Reading the HAL program's switches.
#include "hal/process/command_switches.h"

#include <string_view>

#include "platform/text/case_fold.h"

namespace hal {

namespace {

struct SwitchName {
  std::string_view name;
  HalSwitch value;
};

// Names stand without their leading mark and are compared whole, so RegServer does not catch
// RegServerPerUser and the order of rows is free.
constexpr SwitchName kSwitches[] = {
    {"RegServer", HalSwitch::kRegServer},
    {"UnregServer", HalSwitch::kUnregServer},
    {"RegServerPerUser", HalSwitch::kRegServerPerUser},
    {"UnregServerPerUser", HalSwitch::kUnregServerPerUser},
    {"Service", HalSwitch::kService},
};

}  // namespace

// The first known switch wins and unknown words are skipped: "-x /service -RegServer" gives
// kService.
HalSwitch parse_switches(std::span<const std::string> arguments) {
  for (const std::string& argument : arguments) {
    // The size test comes first, so an empty argument is never indexed.
    if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) continue;
    std::string_view word = std::string_view(argument).substr(1);
    for (const SwitchName& known : kSwitches) {
      if (platform::iequals(word, known.name)) return known.value;
    }
  }
  return HalSwitch::kNone;
}

}  // namespace hal
