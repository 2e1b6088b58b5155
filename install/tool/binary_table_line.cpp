// BinaryTablePaths.ini lines split and checked.
#include "install/tool/binary_table_line.h"

#include "install/tool/use_counts.h"
#include "platform/files/known_folders.h"

namespace installer {
namespace {

// A single file or folder name that stays where it is put. Windows drops a
// name's trailing dots and blanks ("..." would name the folder above), so a
// name may not end in either.
bool IsPlainName(std::string_view name) {
  if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
  for (char c : name) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and every UTF-8
    // name would be refused as a control character.
    if (static_cast<unsigned char>(c) < 0x20) return false;
    switch (c) {
      case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return false;
      default:
        break;
    }
  }
  return true;
}

// Takes digits only, with no sign or blank. Five digits at most keep the value within 99999, so
// the sum cannot overflow an int; leading zeros are accepted, "00038" giving 38.
std::optional<int> DecimalCsidl(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::optional<BinaryTablePathsLine> ParseBinaryTablePathsLine(std::string_view line, bool is64_windows,
                                                              bool count_uses) {
  // An "=" further on belongs to the rest. With "=" in first place the source name is empty and
  // fails the name check below.
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  BinaryTablePathsLine entry;
  entry.source_name = std::string(line.substr(0, equals));
  std::string_view rest = line.substr(equals + 1);
  // The type is cut off before the backslashes are looked for, so one inside the type cannot move
  // the end of the path.
  const std::size_t comma = rest.find(',');
  if (comma != std::string_view::npos) {
    entry.type = std::string(rest.substr(comma + 1));
    rest = rest.substr(0, comma);
  }
  const std::size_t first = rest.find('\\');
  if (first == std::string_view::npos) return std::nullopt;
  // Equal to `first` when the path has a single backslash; there are no sub folders then.
  const std::size_t last = rest.rfind('\\');
  const std::optional<int> csidl = DecimalCsidl(rest.substr(0, first));
  if (!csidl) return std::nullopt;
  entry.csidl = *csidl;
  const std::optional<std::string> base = platform::known_folder_path_from_csidl(*csidl);
  if (!base || base->empty()) return std::nullopt;
  entry.base_folder = *base;
  // dest_folder() and dest_path() simply join the parts, so the separator has to be here.
  if (entry.base_folder.back() != '\\') entry.base_folder.push_back('\\');
  entry.dest_name = std::string(rest.substr(last + 1));
  // The length takes in the last backslash: in "38\A\B\c.dll" first is 2 and last is 6, so four
  // characters from 3 on give "A\B\".
  if (last > first) entry.sub_folders = std::string(rest.substr(first + 1, last - first));

  if (!IsPlainName(entry.source_name) || !IsPlainName(entry.dest_name)) return std::nullopt;
  std::string_view sub = entry.sub_folders;
  while (!sub.empty()) {
    // sub_folders ends in a backslash, so one is found on each round and the text runs out exactly
    // after the last name. A doubled backslash yields an empty name, which drops the line.
    const std::size_t slash = sub.find('\\');
    if (!IsPlainName(sub.substr(0, slash))) return std::nullopt;
    sub = sub.substr(slash + 1);
  }
  entry.use_count_type = count_uses ? UseCountType(entry.csidl, is64_windows) : 0;
  return entry;
}

}  // namespace installer
