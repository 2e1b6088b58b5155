// Appending entries to the event log file.
#include "platform/service/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/clock/clock.h"
#include "platform/process/unique_fd.h"

namespace platform {

namespace {

// Appends one line per event to a text log under the machine root. report_event makes the log's
// folder if needed, opens the file for appending, builds the whole line in memory and writes it
// with a single call. Types other than error and warning are logged as "Information".
const char* type_name(std::uint16_t type) {
  switch (type) {
    case kEventlogErrorType: return "Error";
    case kEventlogWarningType: return "Warning";
    default: return "Information";
  }
}

void append_clean(std::string& line, std::string_view text) {
  // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be negative
  // and turn into spaces.
  for (char c : text) line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
}

}  // namespace

std::filesystem::path event_log_path(const MachineRoot& root) { return root.directory() / "eventlog" / "Application.log"; }

Win32Error report_event(std::string_view source, std::uint16_t type, std::string_view text) {
  const std::filesystem::path path = event_log_path(MachineRoot::current());
  // Creates only the last folder, so the machine root must exist; a folder that is already there
  // is fine.
  if (::mkdir(path.parent_path().c_str(), 0700) != 0 && errno != EEXIST) return kErrorPathNotFound;
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!file.valid()) return errno == EACCES ? kErrorAccessDenied : kErrorPathNotFound;
  const SystemTime now = system_time();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u", now.year, now.month, now.day, now.hour,
                now.minute, now.second, now.milliseconds);
  std::string line = stamp;
  line += '\t';
  line += type_name(type);
  line += '\t';
  // Tabs in the source become spaces too, so the tabs added here remain the only field separators.
  append_clean(line, source);
  line += '\t';
  append_clean(line, text);
  line += '\n';
  // One write of an O_APPEND file: lines of other writers never cut into it.
  return ::write(file.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? kErrorSuccess
                                                                                           : kErrorCantWrite;
}

}  // namespace platform
