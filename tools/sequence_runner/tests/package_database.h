// The package's installer database as its installer would carry it, built
// from this build's outputs: the custom-action library, the real installer
// tool, the DIFx library, the utility library, the package's
// BinaryTablePaths.ini with a row for each file it lists, and the model INF
// as the product's file; the custom-action table and the install and
// uninstall sequences.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sequence_runner::testing {

inline constexpr const char* kModel = "DUNE9X";
inline constexpr const char* kModelInf = "C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\Drivers\\DUNE9X.inf";

// The files the package's BinaryTablePaths.ini lists for 64-bit Windows.
std::vector<std::string> listed_files();

// Writes the database; `difx_library` is the DIFx library the tool gets beside it.

void build_package_database(const std::filesystem::path& file, const std::filesystem::path& difx_library);

// Replaces a `Binary` row by a built file.
void replace_binary_row(const std::filesystem::path& file, const std::string& name, const std::filesystem::path& built);

}  // namespace sequence_runner::testing
