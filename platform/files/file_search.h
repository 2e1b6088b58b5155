// FindFirstFile / FindNextFile: the entries of one folder whose names match
// a pattern with "*" and "?", without regard to case ("*.*" matches every
// name, also one without a dot). A folder other than the drive's root lists
// "." and ".." first, as Windows does; the rest follow in name order. The
// folder is read when the search starts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/win_error.h"

namespace platform {

struct FindData {
  std::string name;
  std::uint32_t attributes = 0;  // see file_attributes.h
  std::uint64_t size = 0;
};

class FileSearch {
 public:
  // The first match of "<folder>\<pattern>". PATH_NOT_FOUND when the folder
  // is missing, FILE_NOT_FOUND when nothing matches, INVALID_NAME for a bad
  // pattern. The thread's last error is set as well.
  static Win32Error first(std::string_view windows_pattern, FileSearch& search, FindData& data);

  // The next match; ERROR_NO_MORE_FILES (18, also as last error) after the last.
  Win32Error next(FindData& data);

 private:
  std::vector<FindData> entries_;
  std::size_t next_ = 0;
};

// Whether a name matches a Windows wildcard pattern, without regard to case.
bool matches_wildcard(std::string_view pattern, std::string_view name);

}  // namespace platform
