// The package's file table read as the installer reads it.
#include "settings_ui/tests/package_table.h"

#include <fstream>

#include "install/tool/binary_table_line.h"
#include "platform/text/case_fold.h"

namespace settings_ui::testing {

std::string PackageInstallPath(std::string_view installedName) {
  std::ifstream table(PACKAGE_TABLE_FILE);
  std::string line;
  bool inWin64 = false;
  while (std::getline(table, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inWin64 = line == "[Win64]";
      continue;
    }
    if (!inWin64 || line.empty() || line.front() == ';') continue;
    const auto entry = installer::ParseBinaryTablePathsLine(line, true, false);
    if (entry && platform::iequals(entry->dest_name, installedName)) return entry->dest_path();
  }
  return {};
}

}  // namespace settings_ui::testing
