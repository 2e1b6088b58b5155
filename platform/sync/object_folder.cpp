// Finding, making and recording a root's folder of named objects in /dev/shm.
#include "platform/sync/object_folder.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files/folder_walk.h"
#include "platform/files/placed_file.h"

namespace platform::sync_detail {

namespace {

constexpr std::size_t kRandomHexDigits = 16;
// Folder names tried when the recorded one is taken, before giving up.
constexpr int kNewNameTries = 8;

Win32Error folder_error(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case ENOENT: return kErrorPathNotFound;
    case ENOMEM: return kErrorNotEnoughMemory;
    default: return kErrorAccessDenied;
  }
}

// Whether `name` is one of this root's folder names.
bool valid_name(const MachineRoot& root, const std::string& name) {
  const std::string prefix = object_folder_prefix(root);
  if (name.size() != prefix.size() + kRandomHexDigits || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::string> read_record(int run) {
  UniqueFd fd(::openat(run, kFolderRecord, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st{};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  char text[128];
  const ssize_t n = ::read(fd.get(), text, sizeof text);
  if (n <= 0) return std::nullopt;
  std::string name(text, static_cast<std::size_t>(n));
  while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
  return name;
}

// Records `name` in run/, replacing the record whole.
bool write_record(int run, const std::string& name) {
  const std::string text = name + "\n";
  return !place_file(run, kFolderRecord, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, 0640);
}

// The folder `name` of /dev/shm when it is one of the machine's users (no
// link, not writable by every user); an invalid descriptor with errno set
// (EEXIST: something else has the name). Anything else is not even opened.
UniqueFd open_trusted_folder(int shm, const std::string& name, const MachineRoot& root) {
  struct stat named{};
  if (::fstatat(shm, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return UniqueFd();
  // A folder its root's group may write is passed over: a member could have
  // planted names in it.
  constexpr mode_t others_write = S_IWOTH | S_IWGRP;
  if (!S_ISDIR(named.st_mode) || !trusted_owner(named.st_uid, root) || (named.st_mode & others_write) != 0) {
    errno = EEXIST;
    return UniqueFd();
  }
  UniqueFd fd(::openat(shm, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened{};
  if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || opened.st_ino != named.st_ino ||
      opened.st_dev != named.st_dev || (opened.st_mode & others_write) != 0) {
    errno = EEXIST;
    return UniqueFd();
  }
  return fd;
}

// A new folder of the root's owner at `name`, holding the root's path for
// sweeps.
UniqueFd make_folder(int shm, const std::string& name, const MachineRoot& root) {
  if (::mkdirat(shm, name.c_str(), 0700) != 0) return UniqueFd();
  UniqueFd fd(::openat(shm, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st{};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) {
    errno = EEXIST;
    return UniqueFd();
  }
  const std::string& folder = root.directory().native();
  UniqueFd record(::openat(fd.get(), kFolderRootFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640));
  if (!record.valid() || ::write(record.get(), folder.data(), folder.size()) != static_cast<ssize_t>(folder.size())) {
    const int error = errno != 0 ? errno : ENOSPC;
    ::unlinkat(fd.get(), kFolderRootFile, 0);
    ::unlinkat(shm, name.c_str(), AT_REMOVEDIR);
    errno = error;
    return UniqueFd();
  }
  return fd;
}

std::string random_name(const MachineRoot& root) {
  unsigned char bytes[kRandomHexDigits / 2] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::string name = object_folder_prefix(root);
  char hex[3];
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    name += hex;
  }
  return name;
}

}  // namespace

bool trusted_owner(uid_t owner, const MachineRoot& root) {
  if (owner == ::geteuid() || owner == 0) return true;
  struct stat st{};
  return ::stat(root.directory().c_str(), &st) == 0 && owner == st.st_uid;
}

UniqueFd open_shared_memory_folder() {
  WalkedFolder walked = open_folder(AT_FDCWD, kSharedMemory);
  if (!walked.fd.valid()) errno = walked.refusal.error;
  return std::move(walked.fd);
}

std::variant<ObjectFolder, Win32Error> open_object_folder(const MachineRoot& root, int run, bool create) {
  const UniqueFd shm = open_shared_memory_folder();
  if (!shm.valid()) return folder_error(errno);
  ObjectFolder folder;
  const std::optional<std::string> recorded = read_record(run);
  if (recorded && valid_name(root, *recorded)) {
    folder.fd = open_trusted_folder(shm.get(), *recorded, root);
    if (folder.fd.valid()) {
      folder.name = *recorded;
      return folder;
    }
    // Nothing of this root lives in a folder that is missing or not the
    // machine's users': it may be made again, or another name taken.
    if (!create) return kErrorFileNotFound;
    if (errno == ENOENT) {
      folder.fd = make_folder(shm.get(), *recorded, root);
      if (folder.fd.valid()) {
        folder.name = *recorded;
        return folder;
      }
      if (errno != EEXIST) return folder_error(errno);
    }
  } else if (!create) {
    return kErrorFileNotFound;
  }
  // The name is unknown to other users until the folder is there; a name
  // someone made first is passed over.
  for (int i = 0; i < kNewNameTries; ++i) {
    std::string name = random_name(root);
    folder.fd = make_folder(shm.get(), name, root);
    if (!folder.fd.valid()) {
      if (errno == EEXIST) continue;
      return folder_error(errno);
    }
    if (!write_record(run, name)) {
      const int error = errno;
      ::unlinkat(folder.fd.get(), kFolderRootFile, 0);
      ::unlinkat(shm.get(), name.c_str(), AT_REMOVEDIR);
      return folder_error(error);
    }
    folder.name = std::move(name);
    return folder;
  }
  return kErrorAccessDenied;
}

std::optional<std::string> recorded_object_folder(const MachineRoot& root) {
  FolderWalk walk;
  walk.last_may_be_link = false;
  const UniqueFd run = open_folder(AT_FDCWD, root.run_dir(), walk).fd;
  if (!run.valid()) return std::nullopt;
  std::optional<std::string> name = read_record(run.get());
  if (!name || !valid_name(root, *name)) return std::nullopt;
  return name;
}

UniqueFd open_recorded_object_folder(const MachineRoot& root) {
  const std::optional<std::string> name = recorded_object_folder(root);
  const UniqueFd shm = open_shared_memory_folder();
  if (!name || !shm.valid()) return UniqueFd();
  return open_trusted_folder(shm.get(), *name, root);
}

std::optional<std::string> object_path_for(const MachineRoot& root, const ObjectName& name) {
  const std::optional<std::string> folder = recorded_object_folder(root);
  if (!folder) return std::nullopt;
  return std::string(kSharedMemory) + "/" + *folder + "/" + object_file_for(name);
}

}  // namespace platform::sync_detail
