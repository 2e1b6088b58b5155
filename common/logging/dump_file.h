// Dump files for texts too large for a log line: created new, readable by
// their owner only, never replacing an earlier dump.
#pragma once

#include <string>

namespace common {

// A tag or extension made safe as part of a file name (no separators).
std::string DumpNamePart(const char* text);

// Writes `text` to a new file of the Windows name `name`; when that name is
// taken, to the first free "<stem>~N.<ext>". Never creates folders. Returns
// the name written, or `name` itself when nothing could be written.
std::string WriteDumpFile(const std::string& name, const char* text);

}  // namespace common
