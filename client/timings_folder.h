// The folder the --timings file is written in, opened once and used by its
// handle: inside the output folder, through the folder the job opened for
// its pages (whatever its path names meanwhile); elsewhere, its own folder,
// never through a link at its place.
#pragma once

#include <filesystem>
#include <string>

#include "platform/process/unique_fd.h"

namespace mainjob {

class PageFolder;

// The folder `file` is named in (`output`: the job's output folder, may be
// null); invalid with *problem saying why, naming `file`.
platform::UniqueFd OpenTimingsFolder(const std::filesystem::path& file, const PageFolder* output,
                                     std::string* problem);

}  // namespace mainjob
