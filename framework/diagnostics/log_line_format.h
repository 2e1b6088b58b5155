// The text form of a field in a line of the emitter's log files: whatever a
// caller logs, one line of the file is always one logged line. Line breaks,
// tabs, the backslash itself, other control characters (ANSI escapes among
// them), C1 controls, Unicode line separators, the invisible bidi and
// zero-width format characters and bytes of invalid UTF-8 are written as
// escapes:
//   \\  \n  \r  \t  and \xHH for any other escaped byte.
#pragma once

#include <string>
#include <string_view>

namespace framework::diagnostics {

// Appends the escaped form of `text` to `line`.
void AppendEscapedField(std::string& line, std::string_view text);

// The text an escaped field stands for; an escape it does not know is kept
// as written.
std::string UnescapeField(std::string_view field);

}  // namespace framework::diagnostics
