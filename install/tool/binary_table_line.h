// One line of BinaryTablePaths.ini:
//   <source name>=<CSIDL>\<sub folders\...><destination name>[,<type>]
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace installer {

struct BinaryTablePathsLine {
  std::string source_name;  // the file's name in the tool's folder
  int csidl = 0;
  std::string base_folder;  // the shell folder of the CSIDL, ending in "\"
  std::string sub_folders;  // "" or "A\B\"
  std::string dest_name;
  std::string type;         // "" when none
  int use_count_type = 0;

  std::string dest_folder() const { return base_folder + sub_folders; }
  std::string dest_path() const { return base_folder + sub_folders + dest_name; }
};

// Splits a line: the source name is the text before the first "="; the rest
// is cut at its first "," into the path and the type; the path's text before
// its first "\" is the decimal CSIDL, after its last "\" the destination
// name, and between them the sub folders. Nullopt (the line is skipped) for a
// line without "=" or "\", a CSIDL that is no number or names no folder, an
// empty source or destination name, and any name from the file that could
// leave its folder: "." or "..", a separator, a drive colon or a wildcard.
// `use_count_type` is UseCountType of the CSIDL; 0 when counting is off.
std::optional<BinaryTablePathsLine> ParseBinaryTablePathsLine(std::string_view line, bool is64_windows,
                                                              bool count_uses = true);

}  // namespace installer
