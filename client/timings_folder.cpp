// Opening the --timings file's folder by handle.
#include "client/timings_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "client/page_folder.h"

namespace mainjob {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::filesystem::path Normal(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(folder, error).lexically_normal();
  if (path.filename().empty() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
  return path;
}

// `folder` below `output` as names to walk, or nullopt when it is not inside.
std::optional<std::filesystem::path> Inside(const std::filesystem::path& folder, const PageFolder& output) {
  const std::filesystem::path below = Normal(folder).lexically_relative(Normal(output.path()));
  if (below.empty() || *below.begin() == "..") return std::nullopt;
  return below;
}

std::string Refusal(const std::filesystem::path& file, const std::filesystem::path& folder, int error) {
  if (error == ELOOP) return file.string() + ": its folder " + folder.string() + " is a link, never written through";
  return file.string() + ": " + std::strerror(error);
}

}  // namespace

platform::UniqueFd OpenTimingsFolder(const std::filesystem::path& file, const PageFolder* output,
                                     std::string* problem) {
  problem->clear();
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  if (const std::optional<std::filesystem::path> below = output ? Inside(folder, *output) : std::nullopt) {
    // Each folder below the job's own is walked by handle, none of them a link.
    platform::UniqueFd at(::openat(output->fd(), ".", kFolderFlags));
    if (!at.valid()) {
      *problem = Refusal(file, output->path(), errno);
      return {};
    }
    std::filesystem::path walked = output->path();
    for (const std::filesystem::path& name : *below) {
      if (name == ".") continue;
      walked /= name;
      platform::UniqueFd next(::openat(at.get(), name.c_str(), kFolderFlags));
      if (!next.valid()) {
        int error = errno;
        if (struct stat found {}; error == ENOTDIR && ::fstatat(at.get(), name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
                                  S_ISLNK(found.st_mode)) {
          error = ELOOP;
        }
        *problem = Refusal(file, walked, error);
        return {};
      }
      at = std::move(next);
    }
    return at;
  }
  std::string opened = folder.string();
  while (opened.size() > 1 && opened.back() == '/') opened.pop_back();
  platform::UniqueFd at(::openat(AT_FDCWD, opened.c_str(), kFolderFlags));
  if (!at.valid()) {
    int error = errno;
    // A link to something else than a folder is a link all the same.
    if (struct stat found {}; error == ENOTDIR && ::lstat(opened.c_str(), &found) == 0 && S_ISLNK(found.st_mode)) {
      error = ELOOP;
    }
    *problem = Refusal(file, folder, error);
  }
  return at;
}

}  // namespace mainjob
