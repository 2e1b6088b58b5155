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
#include "platform/files/placed_file.h"
#include "platform/process/unique_fd.h"

namespace sequence_runner {

namespace {

namespace fs = std::filesystem;

constexpr const char* kInstallerFolder = "C:\\Windows\\Installer";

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
  std::error_code error;
  fs::create_directories(room.parent_path(), error);
  const Standing standing = what_stands(room);
  if (standing.kind == AtName::Folder) {
    return {false, uninstall_room_path(code) + " is a folder, not the room kept for the product's uninstall"};
  }
  const platform::UniqueFd folder = platform::open_folder_for_placing(room.parent_path(), error);
  if (error) return {false, cannot_make(code, error.value())};
  // The platform's one writer: the room is made new beside its name and
  // renamed in, so a link there goes and what it leads to stays as it was.
  const std::string name = room.filename().string();
  platform::StagedFile staged = platform::StagedFile::begin(folder.get(), name, 0600, error);
  if (error) return {false, cannot_make(code, error.value())};
  int failure = 0;
  std::uintmax_t written = write_zeros(staged.fd(), kUninstallRoomBytes, failure);
  // On a full disk, a short room of the product's own gives its room to the new one.
  if (written < kUninstallRoomBytes && is_disk_full(failure) && standing.kind == AtName::OwnRoom &&
      ::unlinkat(folder.get(), name.c_str(), 0) == 0) {
    failure = 0;
    written += write_zeros(staged.fd(), kUninstallRoomBytes - written, failure);
  }
  const bool enough = written == kUninstallRoomBytes || (!whole && written > 0);
  if (!enough || (failure != 0 && whole)) return {false, cannot_make(code, failure != 0 ? failure : ENOSPC)};
  error = staged.put_in_place();
  if (error) return {false, cannot_make(code, error.value())};
  return {true, {}};
}

bool free_uninstall_room(const std::string& code) {
  const fs::path room = uninstall_room_file(code);
  if (room.empty()) return false;
  // A room a killed run was making goes too.
  std::error_code error;
  if (const platform::UniqueFd folder = platform::open_folder_for_placing(room.parent_path(), error); !error) {
    platform::remove_left_staged_names(folder.get(), room.filename().string());
  }
  const AtName at = what_stands(room).kind;
  return at != AtName::Nothing && at != AtName::Folder && ::unlink(room.c_str()) == 0;
}

}  // namespace sequence_runner
