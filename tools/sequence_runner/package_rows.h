// Whether a package holds every `Binary` row its row list (the BinaryRows
// property its maker writes) names. A package without one of them is
// damaged: nothing of it is played. A database without the list is taken
// as it is (a library row it lacks fails its action when played).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace sequence_runner {

// The first row it names but lacks; nullopt when it holds them all. Throws
// MachineDbError for a database that can't be read.
std::optional<std::string> missing_package_row(const std::filesystem::path& database);

}  // namespace sequence_runner
