// The button application's profile of a further unit, seeded from the
// model's: "<Program Files>\Kestrelon\Jumplink 4.0\Profiles\<name>.jl".
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The profile path of a friendly name; nullopt for a name that is not a
// plain file name (empty, a separator, a drive colon, "..", a control or
// wildcard character), so device values can't point the copy elsewhere.
std::optional<std::string> ProfilePath(std::string_view friendly_name);

// Copies the model's profile to the unit's, never over an existing file,
// unless the driver key's `Uninstalled` is non-zero. False when nothing
// was copied.
bool SeedUnitProfile(std::string_view unit_name, std::string_view model_name, const std::string& driver_key_path);
