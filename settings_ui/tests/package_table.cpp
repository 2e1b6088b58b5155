// The package's file table read as the installer reads it.
#include "settings_ui/tests/package_table.h"

#include <fstream>

#include "install/tool/binary_table_line.h"
#include "platform/text/case_fold.h"

namespace settings_ui::testing {

// Reads the table line by line, keeps the rows of the [Win64] section whose installed name matches
// without regard to case, and lets PackageInstallPath take the first; a table that cannot be
// opened gives no rows.
std::vector<installer::BinaryTablePathsLine> PackageRows(std::string_view installedName) {
  std::vector<installer::BinaryTablePathsLine> rows;
  std::ifstream table(PACKAGE_TABLE_FILE);
  std::string line;
  bool inWin64 = false;
  while (std::getline(table, line)) {
    // getline leaves the carriage return of a CRLF file, and "[Win64]\r" would not match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      // Any other section header switches collecting off again.
      inWin64 = line == "[Win64]";
      continue;
    }
    if (!inWin64 || line.empty() || line.front() == ';') continue;
    auto entry = installer::ParseBinaryTablePathsLine(line, true, false);
    if (entry && platform::iequals(entry->dest_name, installedName)) rows.push_back(std::move(*entry));
  }
  return rows;
}

std::string PackageInstallPath(std::string_view installedName) {
  const std::vector<installer::BinaryTablePathsLine> rows = PackageRows(installedName);
  return rows.empty() ? std::string() : rows.front().dest_path();
}

}  // namespace settings_ui::testing
