// The text form of a field in a line of the emitter's log files: the
// package's one escaped log text.
#include "framework/diagnostics/log_line_format.h"

#include "platform/text/log_escape.h"

namespace framework::diagnostics {

void AppendEscapedField(std::string& line, std::string_view text) { platform::append_escaped_log_text(line, text); }

std::string UnescapeField(std::string_view field) { return platform::unescape_log_text(field); }

}  // namespace framework::diagnostics
