// The room kept for a product's uninstall.
#include "tools/sequence_runner/uninstall_room.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/files/path_mapping.h"
#include "platform/process/unique_fd.h"

namespace sequence_runner {

namespace {

namespace fs = std::filesystem;

constexpr const char* kInstallerFolder = "C:\\Windows\\Installer";
// The new room is written under this name beside the room, then renamed.
constexpr const char* kStagedSuffix = ".new";

enum class AtName { Nothing, OwnRoom, Folder, Stranger };
struct Standing {
  AtName kind;
  std::string what;  // for the console, but for nothing and the product's own room
};

// What stands at `name`, not following a link.
Standing what_stands(const fs::path& name) {
  struct stat info;
  if (::lstat(name.c_str(), &info) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? Standing{AtName::Nothing, {}}
                                               : Standing{AtName::Stranger, std::string("unreadable (") +
                                                                                   std::strerror(errno) + ")"};
  }
  if (S_ISLNK(info.st_mode)) return {AtName::Stranger, "a symbolic link"};
  if (S_ISDIR(info.st_mode)) return {AtName::Folder, "a folder"};
  if (!S_ISREG(info.st_mode)) return {AtName::Stranger, "not a regular file"};
  if (info.st_uid != ::geteuid()) return {AtName::Stranger, "a file of another user"};
  if (info.st_nlink != 1) return {AtName::Stranger, "a hard link to another file"};
  return {AtName::OwnRoom, {}};
}

bool is_disk_full(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// Zeros written out, so the disk really holds the room (a sparse file would
// not); the count written, with `error` set when it stopped short.
std::uintmax_t write_zeros(int fd, std::uintmax_t bytes, int& error) {
  const std::vector<char> block(1 << 16, '\0');
  std::uintmax_t done = 0;
  while (done < bytes) {
    const ssize_t written = ::write(fd, block.data(), std::min<std::uintmax_t>(bytes - done, block.size()));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error = written < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::uintmax_t>(written);
  }
  return done;
}

std::string cannot_make(const std::string& code, int error) {
  if (is_disk_full(error)) {
    return "the disk is full: no room to keep for the product's uninstall (" +
           std::to_string(kUninstallRoomBytes >> 20) + " MiB as " + uninstall_room_path(code) + ")";
  }
  return "the room kept for the product's uninstall (" + uninstall_room_path(code) + ") can't be made: " +
         std::strerror(error);
}

}  // namespace

std::string uninstall_room_path(const std::string& code) {
  return std::string(kInstallerFolder) + "\\" + code + ".room";
}

fs::path uninstall_room_file(const std::string& code) {
  const platform::MappedPath folder = platform::map_windows_path(kInstallerFolder);
  return folder ? folder.host() / (code + ".room") : fs::path();
}

bool uninstall_room_kept(const std::string& code) {
  const fs::path room = uninstall_room_file(code);
  struct stat info;
  return !room.empty() && what_stands(room).kind == AtName::OwnRoom && ::lstat(room.c_str(), &info) == 0 &&
         static_cast<std::uintmax_t>(info.st_size) >= kUninstallRoomBytes;
}

std::string stranger_at_uninstall_room(const std::string& code) {
  const fs::path room = uninstall_room_file(code);
  return room.empty() ? std::string() : what_stands(room).what;
}

RoomKept keep_uninstall_room(const std::string& code, bool whole) {
  if (uninstall_room_kept(code)) return {true, {}};
  const fs::path room = uninstall_room_file(code);
  if (room.empty()) return {false, "the machine's installer folder can't be found"};
  std::error_code ignored;
  fs::create_directories(room.parent_path(), ignored);
  const Standing standing = what_stands(room);
  if (standing.kind == AtName::Folder) {
    return {false, uninstall_room_path(code) + " is a folder, not the room kept for the product's uninstall"};
  }
  fs::path staged = room;
  staged += kStagedSuffix;
  // One a killed run left goes first: unlink takes the name, never what a link leads to.
  if (::unlink(staged.c_str()) != 0 && errno != ENOENT) return {false, cannot_make(code, errno)};
  platform::UniqueFd fd(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return {false, cannot_make(code, errno)};
  int error = 0;
  std::uintmax_t written = write_zeros(fd.get(), kUninstallRoomBytes, error);
  // On a full disk, a short room of the product's own gives its room to the new one.
  if (written < kUninstallRoomBytes && is_disk_full(error) && standing.kind == AtName::OwnRoom &&
      ::unlink(room.c_str()) == 0) {
    error = 0;
    written += write_zeros(fd.get(), kUninstallRoomBytes - written, error);
  }
  const bool enough = written == kUninstallRoomBytes || (!whole && written > 0);
  if (enough && ::fsync(fd.get()) != 0) error = errno;
  // The name is replaced as a name: a link there goes, what it leads to stays as it was.
  if (enough && (error == 0 || !whole) && ::rename(staged.c_str(), room.c_str()) == 0) return {true, {}};
  if (error == 0) error = errno;
  ::unlink(staged.c_str());
  return {false, cannot_make(code, error)};
}

bool free_uninstall_room(const std::string& code) {
  const fs::path room = uninstall_room_file(code);
  if (room.empty()) return false;
  fs::path staged = room;
  staged += kStagedSuffix;
  if (what_stands(staged).kind != AtName::Folder) ::unlink(staged.c_str());
  const AtName at = what_stands(room).kind;
  return at != AtName::Nothing && at != AtName::Folder && ::unlink(room.c_str()) == 0;
}

}  // namespace sequence_runner
