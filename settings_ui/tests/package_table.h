// Where the package's file table puts a file on this (64-bit) machine, so a
// test places the file there and finds what the code finds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "install/tool/binary_table_line.h"

namespace settings_ui::testing {

// The Windows path of the first [Win64] row of BinaryTablePaths.ini whose file
// installs under `installedName` (the name it has on the machine); "" when no
// row does.
std::string PackageInstallPath(std::string_view installedName);

// The [Win64] rows that install a file under `installedName`, in file order
// (an x64 module and its x86 twin, say).
std::vector<installer::BinaryTablePathsLine> PackageRows(std::string_view installedName);

}  // namespace settings_ui::testing
