// File operations over the machine root's path mapping.
#include "install/tool/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>

#include "platform/files/file_attributes.h"
#include "platform/files/file_operations.h"
#include "platform/files/path_mapping.h"
#include "platform/files/same_content.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using platform::Win32Error;

bool StatNoFollow(std::string_view path, struct stat& info) {
  const platform::MappedPath mapped = platform::map_windows_path(path);
  // lstat doesn't follow links, so for PathExists a link with a missing target exists, and for
  // IsFolder a link to a folder is not a folder. A path that can't be mapped counts as absent.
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
  // Several errno values share one code, so the result can't be turned back into the errno. Values
  // not listed become the general failure.
  switch (error) {
    case 0: return platform::kErrorSuccess;
    case ENOENT: return platform::kErrorFileNotFound;
    case ENOTDIR: return platform::kErrorPathNotFound;
    case EACCES: case EPERM: case EROFS: case EISDIR: return platform::kErrorAccessDenied;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case EEXIST: return platform::kErrorAlreadyExists;
    case EBUSY: case ETXTBSY: return platform::kErrorSharingViolation;
    // ERROR_DISK_FULL, the same number as kExitDiskFull.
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

bool SameContent(std::string_view a, std::string_view b) {
  const platform::MappedPath first = platform::map_windows_path(a);
  const platform::MappedPath second = platform::map_windows_path(b);
  // An unmappable path counts as different, which leads InstallSharedUtilsDll on to its version
  // check.
  return first && second && platform::same_content(first.host(), second.host());
}

bool IsProgramName(std::string_view path) {
  // Without this the unsigned `size() - 4` would wrap for a short name and substr would throw.
  if (path.size() < 4) return false;
  std::string extension(path.substr(path.size() - 4));
  // The cast matters: std::tolower is undefined for negative values, which bytes of a UTF-8 name
  // can be where char is signed.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".exe";
}

Win32Error CopyFileOver(std::string_view source, std::string_view dest) {
  // A read-only copy would refuse to be replaced.
  if (PathExists(dest)) platform::set_file_attributes(dest, platform::kFileAttributeNormal);
  const Win32Error error = platform::copy_file(source, dest, false);
  if (error != platform::kErrorSuccess) return error;
  // Windows files carry no execute bit; the copy of a program must still run,
  // also one the installer wrote out of its database as plain data.
  const platform::MappedPath from = platform::map_windows_path(source);
  const platform::MappedPath to = platform::map_windows_path(dest);
  struct stat info;
  // Here stat follows a link, because the mode wanted is that of the file whose bytes were copied.
  // Either condition is enough: a plain "setup.exe" with mode 0644 becomes 0754.
  if (from && to && ::stat(from.host().c_str(), &info) == 0 && ((info.st_mode & S_IXUSR) != 0 || IsProgramName(dest))) {
    std::error_code ignored;
    // A failure to add the bits is ignored: the bytes are in place by now, and the copy still
    // reports success.
    fs::permissions(to.host(), fs::perms::owner_exec | fs::perms::group_exec, fs::perm_options::add, ignored);
  }
  return platform::kErrorSuccess;
}

Win32Error DeleteFileAt(std::string_view path) {
  // The attributes are reset first because a read-only file would refuse the delete.
  if (PathExists(path)) platform::set_file_attributes(path, platform::kFileAttributeNormal);
  return platform::delete_file(path);
}

Win32Error RemoveFolder(std::string_view path) {
  // IsFolder is false for a link, so the attributes of a linked folder are not touched.
  if (IsFolder(path)) platform::set_file_attributes(path, platform::kFileAttributeNormal);
  return platform::remove_directory(path);
}

Win32Error MoveEntry(std::string_view from, std::string_view to) { return platform::move_file(from, to, 0); }

Win32Error CreateFolder(std::string_view path) { return platform::create_directory(path); }

std::vector<std::string> FindFiles(std::string_view folder, std::string_view prefix, std::string_view suffix) {
  std::vector<std::string> names;
  const platform::MappedPath mapped = platform::map_windows_path(folder);
  if (!mapped) return names;
  const std::string upper_prefix = UpperAscii(prefix);
  const std::string upper_suffix = UpperAscii(suffix);
  std::error_code error;
  for (fs::directory_iterator it(mapped.host(), error), end; !error && it != end; it.increment(error)) {
    // is_regular_file follows links, hence the separate is_symlink test. An entry that can't be
    // examined is skipped, and the increment then sets `error` anew, so the search goes on.
    if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
    const std::string name = it->path().filename().string();
    const std::string upper = UpperAscii(name);
    // Keeps prefix and suffix from sharing characters: with "AB" and "BC" the name "abc" has 3 of
    // the 4 needed. It also keeps the subtraction two lines down from wrapping.
    if (upper.size() < upper_prefix.size() + upper_suffix.size()) continue;
    if (upper.compare(0, upper_prefix.size(), upper_prefix) != 0) continue;
    if (upper.compare(upper.size() - upper_suffix.size(), upper_suffix.size(), upper_suffix) != 0) continue;
    names.push_back(name);
  }
  // Directory order is unspecified, so sorting gives callers the same order on each run. If the
  // listing breaks off, the names found until then are returned.
  std::sort(names.begin(), names.end());
  return names;
}

std::string FolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('\\');
  // The backslash itself is dropped, so a file at the root, "C:\a.dll", gives "C:" and not "C:\".
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string FileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('\\');
  // A path ending in a backslash gives an empty name; one without any is returned whole.
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace installer
