// Windows command lines (a LocalServer32 value, a Run entry) split into an
// argument vector by the rules Windows programs parse them with, and started
// without any shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/bitness.h"
#include "platform/process/process.h"

namespace platform {

// Splits a command line. The program name (first word) ends at the next space
// or tab, or spans a leading quoted section verbatim. Later arguments: spaces
// and tabs separate outside quotes; 2n backslashes before '"' give n
// backslashes and toggle quoting, 2n+1 give n backslashes and a literal '"';
// "" inside quotes is a literal '"'; other backslashes are literal.
std::vector<std::string> split_command_line(std::string_view command_line);

// Starts the program a Windows command line names: its first word is a full
// Windows path (".exe" added when it has no extension), mapped onto the
// machine root; the child's argv is the split command line, so argv[0] stays
// the Windows path. `options.program` and `options.arguments` are replaced.
// ERROR_FILE_NOT_FOUND for a program that is not there or not named by a
// full path, the path mapping's error for a malformed one. The path goes
// through the file-system redirection of `starter`: the system's own
// starters (the service manager, COM's activation) are 64-bit and start what
// is registered, whatever the bitness of the program that asked them.
SpawnResult spawn_command_line(std::string_view command_line, SpawnOptions options = {},
                               Bitness starter = process_bitness());

}  // namespace platform
