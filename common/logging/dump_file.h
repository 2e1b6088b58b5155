// Dump files for texts too large for a log line: created new, readable by
// their owner only, never replacing an earlier dump or following a link, and
// always under a name Windows could hold.
#pragma once

#include <optional>
#include <string>

namespace common {

// The longest file name (one path component) Windows holds, in bytes.
inline constexpr std::size_t kMaxDumpNameBytes = 255;

// A tag, feature or extension made safe as part of a file name: separators,
// characters Windows refuses in names (: * ? " < > |), control characters and
// bytes of invalid UTF-8 become '_'.
std::string DumpNamePart(const char* text);

// The name of an object's dump: "<time>-<NNNN>-<feature>-<tag>.<extension>",
// each part made safe, the tag (then the feature) shortened so that the name
// with a collision suffix stays within kMaxDumpNameBytes.
std::string DumpFileName(const std::string& time, int number, const char* feature, const char* tag,
                         const char* extension);

// Writes `text` to a new file `name` in the Windows folder `folder` (ending in
// a backslash); when that name is taken (by a file, or a link of any kind),
// to the first free "<stem>~N.<ext>". Never creates the folder. Returns the
// Windows path written, or nullopt when nothing could be written.
std::optional<std::string> WriteDumpFile(const std::string& folder, const std::string& name, const char* text);

}  // namespace common
