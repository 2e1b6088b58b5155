// File operations over the machine root's path mapping.
#include "install/tool/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>

#include "platform/files/path_mapping.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using platform::Win32Error;

bool StatNoFollow(std::string_view path, struct stat& info) {
  const platform::MappedPath mapped = platform::map_windows_path(path);
  return mapped && ::lstat(mapped.host().c_str(), &info) == 0;
}

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace

Win32Error Win32ErrorFromErrno(int error) {
  switch (error) {
    case 0: return platform::kErrorSuccess;
    case ENOENT: return platform::kErrorFileNotFound;
    case ENOTDIR: return platform::kErrorPathNotFound;
    case EACCES: case EPERM: case EROFS: case EISDIR: return platform::kErrorAccessDenied;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case EEXIST: return platform::kErrorAlreadyExists;
    case EBUSY: case ETXTBSY: return platform::kErrorSharingViolation;
    case ENOSPC: return 112;
    case ENAMETOOLONG: return platform::kErrorFilenameExcedRange;
    default: return 0x1F;  // ERROR_GEN_FAILURE
  }
}

bool PathExists(std::string_view path) {
  struct stat info;
  return StatNoFollow(path, info);
}

bool IsFolder(std::string_view path) {
  struct stat info;
  return StatNoFollow(path, info) && S_ISDIR(info.st_mode);
}

Win32Error CopyFileOver(std::string_view source, std::string_view dest) {
  const platform::MappedPath from = platform::map_windows_path(source);
  if (!from) return from.error();
  const platform::MappedPath to = platform::map_windows_path(dest);
  if (!to) return to.error();
  struct stat info;
  if (::stat(from.host().c_str(), &info) != 0) return Win32ErrorFromErrno(errno);
  if (!S_ISREG(info.st_mode)) return platform::kErrorAccessDenied;
  std::random_device random;
  const fs::path temporary = to.host().parent_path() / (".copy-" + std::to_string(random()) + ".tmp");
  std::error_code error;
  if (!fs::copy_file(from.host(), temporary, fs::copy_options::overwrite_existing, error)) {
    fs::remove(temporary, error);
    return error ? Win32ErrorFromErrno(error.value()) : platform::kErrorAccessDenied;
  }
  if (::rename(temporary.c_str(), to.host().c_str()) != 0) {
    const int rename_error = errno;
    fs::remove(temporary, error);
    return Win32ErrorFromErrno(rename_error);
  }
  return platform::kErrorSuccess;
}

Win32Error DeleteFileAt(std::string_view path) {
  const platform::MappedPath mapped = platform::map_windows_path(path);
  if (!mapped) return mapped.error();
  struct stat info;
  if (::lstat(mapped.host().c_str(), &info) != 0) return Win32ErrorFromErrno(errno);
  if (S_ISDIR(info.st_mode)) return platform::kErrorAccessDenied;
  return ::unlink(mapped.host().c_str()) == 0 ? platform::kErrorSuccess : Win32ErrorFromErrno(errno);
}

Win32Error RemoveFolder(std::string_view path) {
  const platform::MappedPath mapped = platform::map_windows_path(path);
  if (!mapped) return mapped.error();
  struct stat info;
  if (::lstat(mapped.host().c_str(), &info) != 0) return Win32ErrorFromErrno(errno);
  if (!S_ISDIR(info.st_mode)) return 267;  // ERROR_DIRECTORY
  return ::rmdir(mapped.host().c_str()) == 0 ? platform::kErrorSuccess : Win32ErrorFromErrno(errno);
}

Win32Error MoveEntry(std::string_view from, std::string_view to) {
  const platform::MappedPath source = platform::map_windows_path(from);
  if (!source) return source.error();
  const platform::MappedPath target = platform::map_windows_path(to);
  if (!target) return target.error();
  // MoveFile never replaces what is there.
  struct stat info;
  if (::lstat(target.host().c_str(), &info) == 0) return platform::kErrorAlreadyExists;
  return ::rename(source.host().c_str(), target.host().c_str()) == 0 ? platform::kErrorSuccess
                                                                       : Win32ErrorFromErrno(errno);
}

Win32Error CreateFolder(std::string_view path) {
  const platform::MappedPath mapped = platform::map_windows_path(path);
  if (!mapped) return mapped.error();
  if (::mkdir(mapped.host().c_str(), platform::kHostDirectoryMode) == 0) return platform::kErrorSuccess;
  return Win32ErrorFromErrno(errno);
}

std::vector<std::string> FindFiles(std::string_view folder, std::string_view prefix, std::string_view suffix) {
  std::vector<std::string> names;
  const platform::MappedPath mapped = platform::map_windows_path(folder);
  if (!mapped) return names;
  const std::string upper_prefix = UpperAscii(prefix);
  const std::string upper_suffix = UpperAscii(suffix);
  std::error_code error;
  for (fs::directory_iterator it(mapped.host(), error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
    const std::string name = it->path().filename().string();
    const std::string upper = UpperAscii(name);
    if (upper.size() < upper_prefix.size() + upper_suffix.size()) continue;
    if (upper.compare(0, upper_prefix.size(), upper_prefix) != 0) continue;
    if (upper.compare(upper.size() - upper_suffix.size(), upper_suffix.size(), upper_suffix) != 0) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string FolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('\\');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string FileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('\\');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace installer
