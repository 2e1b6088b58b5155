// The package's installer database as the product's maker writes it, with
// this build's custom-action library, real installer tool, DIFx and utility
// libraries, and small stand-ins for the files BinaryTablePaths.ini lists.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/package_maker/package_database.h"

namespace sequence_runner::testing {

using package_maker::kModel;
using package_maker::kModelInf;

// The files the package's BinaryTablePaths.ini lists for 64-bit Windows.
std::vector<std::string> listed_files();

// Writes the database; `difx_library` is the DIFx library the tool gets beside it.

void build_package_database(const std::filesystem::path& file, const std::filesystem::path& difx_library);

// Replaces a `Binary` row by a built file.
void replace_binary_row(const std::filesystem::path& file, const std::string& name, const std::filesystem::path& built);

}  // namespace sequence_runner::testing
