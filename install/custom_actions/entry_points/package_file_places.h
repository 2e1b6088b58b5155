// Where the installer tool places the package's files, as the actions see it.
#pragma once

#include <string>
#include <vector>

namespace custom_actions_entry {

struct PackageFilePlace {
  std::string key;        // the Binary row, and the file's name in the tool's folder
  std::string installed;  // the Windows path the tool installs it as
};

// The lines of BinaryTablePaths.ini (`ini`, a Windows path) for this
// platform, in the folders of the tool's own bitness (the 64-bit tool on
// 64-bit Windows), which are not this library's.
std::vector<PackageFilePlace> PackageFilePlaces(const std::string& ini);

}  // namespace custom_actions_entry
