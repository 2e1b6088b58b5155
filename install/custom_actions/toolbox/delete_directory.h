// The custom actions' folder deletion, with a log line for each failure.
#pragma once

#include <string>

namespace custom_actions {

// Where DeleteDirectory's lines go: the custom actions' trace log with a
// first line, or (the installer tool's copy) the co-installer log without.
struct DeleteDirectoryLog {
  void (*write)(const char* format, ...) __attribute__((format(printf, 1, 2)));
  bool first_line = true;
};

// Deletes the folder's files and, when `recursive`, its subfolders, then the
// folder itself unless a subfolder was kept. Every entry but "." and ".." is
// handled, names beginning with "." included. A link is removed as a link:
// what it points to is never entered or deleted.
void DeleteDirectory(const std::string& folder, bool recursive);
void DeleteDirectory(const std::string& folder, bool recursive, const DeleteDirectoryLog& log);

}  // namespace custom_actions
