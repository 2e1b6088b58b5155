// One line appended to a log file under "C:\Log", refusing planted links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "install/sysutil/trace_log.h"
#include "platform/files/path_mapping.h"
#include "platform/process/unique_fd.h"
#include "platform/text/log_escape.h"

namespace sysutil {

namespace {

// Another user who could create or change the folder could plant a link in it
// for our (possibly privileged) writes to follow.
bool folder_is_trusted(const struct stat& folder) {
  if ((folder.st_mode & S_IWOTH) != 0) return false;
  return folder.st_uid == ::geteuid() || folder.st_uid == 0;
}

}  // namespace

std::string format_log_line(const platform::SystemTime& time, std::string_view message) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%d/%02d/%02d %02d:%02d:%02d:%03d ", time.year, time.month, time.day, time.hour,
                time.minute, time.second, time.milliseconds);
  // A message's own line ending would split the line; the terminator is ours.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
  std::string line(stamp);
  // Whatever the message holds stays on its own line and shows as it is: a
  // line break, an escape sequence or an invisible direction mark in a path
  // or a device's text cannot forge or hide a line.
  platform::append_escaped_log_text(line, message, platform::Backslash::kKept);
  line.append("\r\n");
  return line;
}

bool append_log_line(std::string_view file_name, std::string_view message) {
  if (file_name.empty() || file_name.find_first_of("\\/") != std::string_view::npos) return false;
  platform::MappedPath file = platform::map_windows_path("C:\\Log\\" + std::string(file_name));
  if (!file) return false;
  platform::UniqueFd folder(
      ::open(file.host().parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return false;  // no log folder: no logging
  struct stat folder_stat {};
  if (::fstat(folder.get(), &folder_stat) != 0 || !folder_is_trusted(folder_stat)) return false;
  // Non-blocking, so a FIFO planted under the log's name cannot hold us.
  platform::UniqueFd log(::openat(folder.get(), file.host().filename().c_str(),
                                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0640));
  if (!log.valid()) return false;
  struct stat log_stat {};
  if (::fstat(log.get(), &log_stat) != 0 || !S_ISREG(log_stat.st_mode) || log_stat.st_nlink != 1) return false;
  const std::string line = format_log_line(platform::local_time(), message);
  return ::write(log.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

}  // namespace sysutil
