// Opening the --timings file's folder by handle.
#include "client/timings_folder.h"

#include <fcntl.h>

#include <optional>

#include "client/page_folder.h"
#include "platform/files/folder_walk.h"

namespace mainjob {

namespace {

// Makes paths comparable by text alone, without resolving links: "/a/b/../out/" becomes "/a/out/",
// then "/a/out". The root keeps its slash.
std::filesystem::path Normal(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(folder, error).lexically_normal();
  if (path.filename().empty() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
  return path;
}

// `folder` below `output` as names to walk, or nullopt when it is not inside.
std::optional<std::filesystem::path> Inside(const std::filesystem::path& folder, const PageFolder& output) {
  const std::filesystem::path below = Normal(folder).lexically_relative(Normal(output.path()));
  // "/out/x" against "/out" gives "x", while "/other" gives "../other" and is refused. The output
  // folder itself gives "." and counts as inside.
  if (below.empty() || *below.begin() == "..") return std::nullopt;
  return below;
}

}  // namespace

std::shared_ptr<const PageFolder> OpenTimingsFolder(const std::filesystem::path& file, const PageFolder* output,
                                                    std::string* problem) {
  problem->clear();
  // A bare file name has no parent, so its folder is the current one.
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  const std::optional<std::filesystem::path> below = output ? Inside(folder, *output) : std::nullopt;
  platform::WalkedFolder walked = below ? platform::open_folder(output->fd(), *below)
                                        : platform::open_folder(AT_FDCWD, folder);
  if (!walked.fd.valid()) {
    // A walk from the output handle reports its place relative to that folder; the prefix makes
    // the message name the full path.
    if (below) walked.refusal.at = output->path() / walked.refusal.at;
    *problem = file.string() + ": " + walked.refusal.said("its folder", folder);
    return nullptr;
  }
  // The handle moves into the result, which keeps the folder's path as the caller wrote it.
  return std::make_shared<const PageFolder>(folder, std::move(walked.fd));
}

}  // namespace mainjob
