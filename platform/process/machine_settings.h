// Small named settings of the simulated machine (the active console session,
// the Windows version profile), kept in the machine database so every process
// of the machine sees the same values and tests can change them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class MachineDb;

// The value of a setting, or nullopt when it was never written.
std::optional<std::string> read_machine_setting(MachineDb& db, std::string_view name);

// Writes (or replaces) a setting atomically.
void write_machine_setting(MachineDb& db, std::string_view name, std::string_view value);

// Removes a setting, so its default applies again.
void erase_machine_setting(MachineDb& db, std::string_view name);

}  // namespace platform
