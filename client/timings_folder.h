// The folder the --timings file is written in, opened once at the job's
// start and used by its handle: inside the output folder, walked from the
// folder the job opened for its pages (whatever its path names meanwhile);
// elsewhere, its own folder walked from its path. Both by the one opener,
// so a link on the way is followed only where the link rule allows.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace mainjob {

class PageFolder;

// The folder `file` is named in (`output`: the job's output folder, may be
// null), never made; nullptr with *problem saying why, naming `file`.
std::shared_ptr<const PageFolder> OpenTimingsFolder(const std::filesystem::path& file, const PageFolder* output,
                                                    std::string* problem);

}  // namespace mainjob
