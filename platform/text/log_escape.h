// The text form of a logged text in a log line: whatever a caller logs, one
// line of the file is always one logged line. Line breaks, tabs, the
// backslash itself, other control characters (ANSI escapes among them), C1
// controls, Unicode line separators, the invisible bidi and zero-width format
// characters and bytes of invalid UTF-8 are written as escapes:
//   \\  \n  \r  \t  and \xHH for any other escaped byte.
// Every log writer of the package shares it, so all logs read alike. The
// trace logs under "C:\Log" keep the backslash as it stands (their lines are
// full of Windows paths, and a backslash neither splits nor hides a line);
// their texts are read, not unescaped.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class Backslash { kEscaped, kKept };

// Appends the escaped form of `text` to `line`.
void append_escaped_log_text(std::string& line, std::string_view text, Backslash backslash = Backslash::kEscaped);

// The text an escaped field stands for; an escape it does not know is kept
// as written.
std::string unescape_log_text(std::string_view field);

}  // namespace platform
