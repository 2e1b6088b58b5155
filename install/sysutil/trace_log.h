// The trace logs under "C:\Log": one line per call, appended by one write, so
// several programs can share a file. Nothing is written when the folder is
// missing, is a link, or is writable by other users; nor into a log file that
// is a link, a hard link or not a regular file.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock/clock.h"

namespace sysutil {

// The program's own trace log file name ("DUNE9XMonitor.log"); each program
// linking WriteTraceLog defines it once.
extern const char kTraceLogFileName[];

// Appends to the program's own trace log; formats in the current locale.
void WriteTraceLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends to "C:\Log\CoInstaller.log"; formats in the "C" locale.
void WriteCoInstallerLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "YYYY/MM/DD hh:mm:ss:mmm <message>\r\n", the message's own trailing line
// ending dropped and its control and invisible format characters escaped
// (platform/text/log_escape.h), so one message is always one line.
std::string format_log_line(const platform::SystemTime& time, std::string_view message);

// Appends `message` as one line to "C:\Log\<file_name>" of this process's
// machine; false when nothing was written.
bool append_log_line(std::string_view file_name, std::string_view message);

}  // namespace sysutil
