// The package's files and where the installer tool places them.
#include "install/custom_actions/entry_points/package_file_places.h"

#include <optional>

#include "install/sysutil/os_version_tests.h"
#include "install/tool/binary_table_line.h"
#include "platform/files/ini_file.h"
#include "platform/files/known_folders.h"

namespace custom_actions_entry {

// Turns the ini lines for this platform into pairs of Binary key and full installed path, in file
// order. One 64-bit test picks the section, the line format and the folder bitness, so the three
// always agree. A line that does not parse, or whose folder is unknown, is skipped.
std::vector<PackageFilePlace> PackageFilePlaces(const std::string& ini) {
  std::vector<PackageFilePlace> places;
  const bool is64 = sysutil::Is64BitWindows();
  const platform::Bitness tool = is64 ? platform::Bitness::X64 : platform::Bitness::X86;
  const platform::IniFile file(ini);
  for (const std::string& line : file.section_lines(is64 ? "Win64" : "Win32")) {
    const std::optional<installer::BinaryTablePathsLine> entry = installer::ParseBinaryTablePathsLine(line, is64);
    if (!entry) continue;
    std::optional<std::string> base = platform::known_folder_path_from_csidl(entry->csidl, tool);
    if (!base) continue;
    if (!base->ends_with('\\')) *base += '\\';
    // No separator is added after sub_folders, so a non-empty one must end in its own backslash.
    places.push_back({entry->source_name, *base + entry->sub_folders + entry->dest_name});
  }
  return places;
}

}  // namespace custom_actions_entry
