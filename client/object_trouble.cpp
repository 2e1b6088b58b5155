// The causes a named object of the machine cannot be made for.
#include "client/object_trouble.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mainjob {

namespace {

// What stands at the object lock's name, as a user would fix it.
std::string LockFileTrouble(const std::filesystem::path& file) {
  struct stat st{};
  if (::lstat(file.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "it is a folder (remove it)";
  if (S_ISLNK(st.st_mode)) return "it is a link (remove it)";
  if (!S_ISREG(st.st_mode)) return "it is not a plain file (remove it)";
  if (st.st_uid != ::geteuid()) return "it belongs to another user";
  return "it cannot be opened";
}

constexpr const char* kNoRoom = "no room in /dev/shm: the shared memory is full (no space or no more files left)";

}  // namespace

std::optional<std::string> SharedMemoryTrouble() {
  // Less than a side's transfer buffer, or a handful of files, is full for
  // a scan: its objects take tens of megabytes and a few names at a time.
  constexpr unsigned long long kRoomForAScan = 64ull << 20;
  constexpr unsigned long long kFilesForAScan = 16;
  struct statvfs fs{};
  if (::statvfs("/dev/shm", &fs) != 0) return std::nullopt;
  const unsigned long long room = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
  if (room >= kRoomForAScan && (fs.f_files == 0 || fs.f_favail >= kFilesForAScan)) return std::nullopt;
  return std::string(kNoRoom);
}

std::optional<std::string> ObjectTrouble(platform::Win32Error error, const platform::MachineRoot& root) {
  switch (error) {
    case platform::kErrorDiskFull:
      return std::string(kNoRoom);
    case platform::kErrorFileInvalid: {
      const std::filesystem::path file = root.run_dir() / "kobjects.lock";
      return "the machine's object lock " + file.string() + " cannot be used: " + LockFileTrouble(file);
    }
    default: return std::nullopt;
  }
}

}  // namespace mainjob
