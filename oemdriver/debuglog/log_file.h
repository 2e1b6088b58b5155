// Appending to the log and dump files: owner-only files, one write per
// call under an exclusive lock so lines from several processes stay whole.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace oem {

// AppendToFile modes.
inline constexpr unsigned kAppendCreateNew = 1;       // created anew; length 0 deletes the file
inline constexpr unsigned kAppendOpenAlways = 2;      // opened or created
inline constexpr unsigned kAppendPrefixFolder = 0x100;  // the log folder goes in front of the path

// Appends bytes to a host file (created owner-only when missing). False when
// the file can't be opened or written.
bool AppendToHostFile(const std::filesystem::path& file, const void* data, std::size_t length, unsigned mode);

// The day a file was created, for DELETELOG: its birth time where the file
// system records one; a file whose times were set back (restored from a
// backup) counts from the earliest of its times.
bool FileCreationTime(const std::filesystem::path& file, std::int64_t& seconds_since_epoch);

}  // namespace oem
