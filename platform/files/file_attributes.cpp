// File attributes kept with the file on the host.
#include "platform/files/file_attributes.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

#include "platform/files/ini_file.h"
#include "platform/files/path_mapping.h"
#include "platform/sync/wait_codes.h"
#include "platform/text/last_error.h"

namespace platform {

namespace {

// Linux lets ordinary programs write attributes in the "user." namespace. Attributes already
// stored are found by this exact name.
constexpr const char* kAttributeName = "user.dune9x.attributes";

// Sets the thread's last error and hands the same code back, so a failure is one return statement.
Win32Error fail(Win32Error error) {
  set_last_error(error);
  return error;
}

// Anything but exactly four bytes, a missing attribute included, counts as no attributes. The mask
// keeps bits such as directory or reparse point from coming out of stored data. getxattr follows
// links, so the caller must have dealt with links first.
std::uint32_t stored_attributes(const std::filesystem::path& host) {
  std::uint8_t bytes[4] = {};
  if (::getxattr(host.c_str(), kAttributeName, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) return 0;
  std::uint32_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return value & kSettableFileAttributes;
}

}  // namespace

Win32Error file_error_from_errno(int error, const std::filesystem::path& host) {
  switch (error) {
    case ENOENT: {
      struct stat info;
      // This stat may overwrite errno, which is why the code is taken as a parameter. It follows
      // links, so a link to a folder counts as an existing folder.
      bool folder = ::stat(host.parent_path().c_str(), &info) == 0 && S_ISDIR(info.st_mode);
      return folder ? kErrorFileNotFound : kErrorPathNotFound;
    }
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES: case EPERM: case EROFS: case EISDIR: return kErrorAccessDenied;
    case EEXIST: return kErrorAlreadyExists;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    // EWOULDBLOCK is what a non-blocking flock gives when another handle holds the file.
    case EBUSY: case EWOULDBLOCK: return kErrorSharingViolation;
    case ENOSPC: case EDQUOT: return kErrorDiskFull;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EXDEV: return kErrorNotSameDevice;
    case ELOOP: return kErrorCantResolveFilename;
    case ENOTSUP: return kErrorNotSupported;
    default: return kErrorWriteFault;
  }
}

std::uint32_t host_file_attributes(const std::filesystem::path& host, Win32Error* error) {
  struct stat info;
  if (::lstat(host.c_str(), &info) != 0) {
    if (error != nullptr) *error = file_error_from_errno(errno, host);
    return kInvalidFileAttributes;
  }
  if (error != nullptr) *error = kErrorSuccess;
  if (S_ISLNK(info.st_mode)) {
    struct stat target;
    // A link to a folder gives 0x410; a link to a file, or one whose target is gone, gives 0x400.
    // The target's stored attributes are not read.
    bool directory = ::stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    return kFileAttributeReparsePoint | (directory ? kFileAttributeDirectory : 0);
  }
  std::uint32_t attributes = stored_attributes(host);
  // Returned before the permission test: a folder without the owner's write bit does not show as
  // read-only unless that was stored.
  if (S_ISDIR(info.st_mode)) return attributes | kFileAttributeDirectory;
  if ((info.st_mode & S_IWUSR) == 0) attributes |= kFileAttributeReadOnly;
  // Normal stands only by itself: hidden with read-only gives 0x3, nothing at all gives 0x80.
  return attributes != 0 ? attributes : kFileAttributeNormal;
}

bool host_file_read_only(const std::filesystem::path& host) {
  const std::uint32_t attributes = host_file_attributes(host);
  // The invalid value has all bits set, read-only among them, so a missing file would pass for
  // read-only without the first test.
  return attributes != kInvalidFileAttributes && (attributes & kFileAttributeReadOnly) != 0;
}

Win32Error set_host_file_attributes(const std::filesystem::path& host, std::uint32_t attributes) {
  struct stat info;
  if (::lstat(host.c_str(), &info) != 0) return fail(file_error_from_errno(errno, host));
  // The normal attribute (0x80) is not settable, so passing it alone leaves 0 and clears what was
  // stored.
  const std::uint32_t wanted = attributes & kSettableFileAttributes;
  // Links stop here because the attribute calls and chmod below follow them and would change the
  // target.
  if (S_ISLNK(info.st_mode)) return wanted == 0 ? kErrorSuccess : fail(kErrorAccessDenied);
  if (wanted == 0) {
    // With nothing stored, or on a file system without such attributes, the file already is as
    // wanted.
    if (::removexattr(host.c_str(), kAttributeName) != 0 && errno != ENODATA && errno != ENOTSUP) {
      return fail(file_error_from_errno(errno, host));
    }
  } else {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &wanted, sizeof bytes);
    if (::setxattr(host.c_str(), kAttributeName, bytes, sizeof bytes, 0) != 0) {
      return fail(file_error_from_errno(errno, host));
    }
  }
  if (S_ISREG(info.st_mode)) {
    mode_t mode = info.st_mode & 07777;
    // Setting read-only takes every write bit, clearing it gives back the owner's alone: 0664
    // becomes 0444, then 0644. Folders keep their mode.
    mode = (wanted & kFileAttributeReadOnly) != 0 ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    if (::chmod(host.c_str(), mode) != 0) return fail(file_error_from_errno(errno, host));
  }
  return kErrorSuccess;
}

std::uint32_t get_file_attributes(std::string_view windows_path) {
  MappedPath mapped = map_windows_path(windows_path);
  if (!mapped) {
    set_last_error(mapped.error());
    return kInvalidFileAttributes;
  }
  Win32Error error = kErrorSuccess;
  std::uint32_t attributes = host_file_attributes(mapped.host(), &error);
  // A success leaves the thread's last error as it was.
  if (attributes == kInvalidFileAttributes) set_last_error(error);
  return attributes;
}

Win32Error set_file_attributes(std::string_view windows_path, std::uint32_t attributes) {
  MappedPath mapped = map_windows_path(windows_path);
  if (!mapped) return fail(mapped.error());
  return set_host_file_attributes(mapped.host(), attributes);
}

}  // namespace platform
