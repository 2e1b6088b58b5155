// The room kept for a product's uninstall.
#include "tools/sequence_runner/uninstall_room.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/files/path_mapping.h"

namespace sequence_runner {

namespace {

namespace fs = std::filesystem;

constexpr const char* kInstallerFolder = "C:\\Windows\\Installer";

fs::path host(const std::string& windows_path) {
  const platform::MappedPath mapped = platform::map_windows_path(windows_path);
  return mapped ? mapped.host() : fs::path();
}

// Zeros written out, so the disk really holds the room (a sparse file would not).
bool write_zeros(int fd, std::uintmax_t bytes) {
  const std::vector<char> block(1 << 16, '\0');
  while (bytes > 0) {
    const ssize_t written = ::write(fd, block.data(), std::min<std::uintmax_t>(bytes, block.size()));
    if (written <= 0) return false;
    bytes -= static_cast<std::uintmax_t>(written);
  }
  return ::fsync(fd) == 0;
}

}  // namespace

std::string uninstall_room_path(const std::string& code) {
  return std::string(kInstallerFolder) + "\\" + code + ".room";
}

bool uninstall_room_kept(const std::string& code) {
  const fs::path room = host(uninstall_room_path(code));
  std::error_code error;
  return !room.empty() && !fs::is_symlink(room, error) && fs::is_regular_file(room, error) &&
         fs::file_size(room, error) >= kUninstallRoomBytes;
}

bool keep_uninstall_room(const std::string& code, bool whole) {
  if (uninstall_room_kept(code)) return true;
  const fs::path room = host(uninstall_room_path(code));
  if (room.empty()) return false;
  std::error_code error;
  fs::create_directories(room.parent_path(), error);
  const int fd = ::open(room.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat info;
  bool kept = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  const off_t had = kept ? info.st_size : 0;
  kept = kept && ::lseek(fd, had, SEEK_SET) == had &&
         write_zeros(fd, kUninstallRoomBytes - static_cast<std::uintmax_t>(had));
  off_t size = had;
  if (!kept && ::fstat(fd, &info) == 0) size = info.st_size;
  // A room that must be whole and is not gives back what it took.
  if (!kept && whole && ::ftruncate(fd, had) == 0) size = had;
  ::close(fd);
  if (!kept && size == 0) fs::remove(room, error);
  return kept || (!whole && size > 0);
}

bool free_uninstall_room(const std::string& code) {
  const fs::path room = host(uninstall_room_path(code));
  std::error_code error;
  return !room.empty() && fs::remove(room, error);
}

}  // namespace sequence_runner
