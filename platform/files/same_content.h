// Whether a file already holds what would be written over it: a rollback or
// a reinstall that finds a file in place and unchanged has nothing to write,
// also where the folder cannot be written.
#pragma once

#include <filesystem>

namespace platform {

// Both are regular files (links not followed) with the same bytes; false
// when either cannot be read.
bool same_content(const std::filesystem::path& host_a, const std::filesystem::path& host_b);

}  // namespace platform
