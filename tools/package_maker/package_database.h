// The package's installer database: the custom-action library, the installer
// tool with the DIFx and utility libraries it needs, the help archives, the
// package's BinaryTablePaths.ini with a `Binary` row for every file its
// sections list, and the model INF and the installation pages as the
// product's own files; the product's
// properties, its custom-action table and its install and uninstall
// sequences.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/product/product_identity.h"

namespace package_maker {

inline constexpr const char* kModel = "DUNE9X";
inline constexpr const char* kModelInf = "C:\\Program Files (x86)\\Kestrelon\\DUNE9X\\Drivers\\DUNE9X.inf";
using product::kProductCode;
using product::kProductVersion;

struct PackageSources {
  // Holds DUNE9X.inf, BinaryTablePaths.ini, help/HELP_<language>.cab and
  // the installation pages in pages/.
  std::filesystem::path package_dir;
  // `Binary` rows by name: the custom-action library ("MRVActions"), the
  // tool and its libraries ("MRVDrvInstallX", "DIFxAPIx", "MRVUtilsX" and
  // their 32-bit rows), "ProfileVault", and every file BinaryTablePaths.ini
  // lists, under its listed name.
  std::map<std::string, std::filesystem::path> binaries;
  // The product's version; a later build that replaces an installed one
  // may carry a higher one.
  std::string version = kProductVersion;
};

// The file names a section of BinaryTablePaths.ini lists ("Win64", "Win32").
std::vector<std::string> listed_files(const std::filesystem::path& ini, std::string_view section);

// The installation picture's pages (pages/ of the package folder), by file
// name; each goes into the model folder as one of the product's files.
std::vector<std::string> installation_pages(const std::filesystem::path& package_dir);

// The rows a complete package carries, the listed files included.
std::vector<std::string> required_rows(const std::filesystem::path& package_dir);

// The package's rows and their bytes: `Binary` rows by name, `File` rows
// by the path they install to. Throws std::runtime_error naming a required
// row without a file, or a file that can't be read.
struct PackageRows {
  std::map<std::string, std::vector<std::uint8_t>> binaries;
  std::map<std::string, std::vector<std::uint8_t>> files;
};
PackageRows package_rows(const PackageSources& sources);

// The property listing every `Binary` row's name (';' between them), so
// that an installer finds a row the package lost.
inline constexpr const char* kBinaryRowsProperty = "BinaryRows";

// Writes a new database at `file` (an old one is replaced whole); the rows
// it was given. Throws what package_rows throws, and MachineDbError when
// the database can't be written.
PackageRows write_package_database(const std::filesystem::path& file, const PackageSources& sources);

// Throws std::runtime_error naming a row of `file` missing, not given, or
// other than given, and when its row list differs.
void check_package_database(const std::filesystem::path& file, const PackageRows& rows);

}  // namespace package_maker
