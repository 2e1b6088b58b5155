// The package put in place: written whole into a file of this run's own
// beside it, checked against the rows it was given, then renamed over the
// package. Makers running at once never share a file, and a failed run
// leaves the last good package.
#pragma once

#include <filesystem>

#include "tools/package_maker/package_database.h"

namespace package_maker {

// Throws std::runtime_error (a row missing or other than given, a file that
// can't be made or renamed) or MachineDbError; its own file is gone then.
void make_package(const std::filesystem::path& out, const PackageSources& sources);

}  // namespace package_maker
