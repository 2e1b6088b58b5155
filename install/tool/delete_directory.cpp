// Recursive deletes through directory descriptors opened without following
// links, so nothing swapped in for a folder on the way leads the delete out.
#include "install/tool/delete_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "install/sysutil/trace_log.h"
#include "install/tool/file_ops.h"
#include "platform/files/path_mapping.h"

namespace installer {
namespace {

using sysutil::WriteTraceLog;

// Deletes a folder tree, or logs what a folder holds, working from a mapped Windows path.
// DeleteDirectory opens the parent, examines the folder by name beneath it and hands its
// descriptor to DeleteContents, which calls itself for subfolders and reports whether the folder
// was emptied; only then is the folder itself removed. DeleteDirectory returns kErrorSuccess on
// every path, so its result does not tell a caller whether the folder is gone. The attribute
// values here serve DumpDirContent's log lines.
constexpr std::uint32_t kAttributeDirectory = 0x10;
constexpr std::uint32_t kAttributeNormal = 0x80;
constexpr std::uint32_t kAttributeReparsePoint = 0x400;

// Owns one descriptor and closes it on every way out of a scope. A failed open may be stored too:
// callers test get() for a negative value. Copying is barred because two owners would close the
// same number twice, perhaps after it had been reused.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The open fails if the last path component is a link or not a folder. Components before it are
// not covered, which is why the descent opens one name at a time with openat.
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Gathers all names before the caller deletes anything, so the deletes cannot disturb a running
// readdir. A folder that cannot be listed gives an empty list, like an empty one.
std::vector<std::string> EntryNames(int folder_fd) {
  std::vector<std::string> names;
  // closedir closes the descriptor it was given, so the listing gets a duplicate and folder_fd
  // stays usable. The two share one read position, so a second listing of the same descriptor
  // would start where the first ended.
  const int listing_fd = ::dup(folder_fd);
  if (listing_fd < 0) return names;
  DIR* listing = ::fdopendir(listing_fd);
  // Until fdopendir succeeds, the duplicate still belongs to this function.
  if (listing == nullptr) {
    ::close(listing_fd);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  return names;
}

// Empties the open folder `folder_fd` (named `folder` in the log); false
// when a subfolder was kept or something could not be deleted.
bool DeleteContents(int folder_fd, const std::string& folder, bool delete_subdirectories) {
  bool emptied = true;
  for (const std::string& name : EntryNames(folder_fd)) {
    const std::string path = folder + "\\" + name;
    struct stat info;
    // An entry that vanished since the listing does not count as kept.
    if (::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // The link itself was examined, so a link to a folder is not a directory here and takes the
    // file branch below.
    if (S_ISDIR(info.st_mode)) {
      if (!delete_subdirectories) {
        // The folder can no longer be removed, but the loop goes on deleting the files beside the
        // kept subfolder.
        emptied = false;
        continue;
      }
      WriteTraceLog("DeleteDirectory: '%s' bDeleteSubdirectories: %08X", path.c_str(), 1);
      const Fd sub(::openat(folder_fd, name.c_str(), kOpenFolder));
      // A subfolder that is only partly emptied stays, and so do all folders above it; its
      // siblings are still processed.
      if (sub.get() < 0 || !DeleteContents(sub.get(), path, true)) {
        emptied = false;
        continue;
      }
      WriteTraceLog("DeleteDirectory::RemoveDirectory '%s'", path.c_str());
      if (::unlinkat(folder_fd, name.c_str(), AT_REMOVEDIR) != 0) {
        WriteTraceLog("DeleteDirectory::RemoveDirectory '%s' FAILED %08X", path.c_str(), Win32ErrorFromErrno(errno));
        emptied = false;
      }
      continue;
    }
    // Files and links alike: a link goes, what it points at stays; a file
    // held open by a program stays.
    const platform::Win32Error error = DeleteFileAt(path);
    if (error != platform::kErrorSuccess) {
      WriteTraceLog("DeleteDirectory::DeleteFile '%s' FAILED %08X", path.c_str(), error);
      emptied = false;
    }
  }
  return emptied;
}

}  // namespace

platform::Win32Error DeleteDirectory(std::string_view folder, bool delete_subdirectories) {
  const std::string text(folder);
  WriteTraceLog("DeleteDirectory: '%s' bDeleteSubdirectories: %08X", text.c_str(), delete_subdirectories);
  const platform::MappedPath mapped = platform::map_windows_path(folder);
  if (!mapped) return platform::kErrorSuccess;
  const std::string parent_host = mapped.host().parent_path().string();
  const std::string base = mapped.host().filename().string();
  // If the parent is missing or is itself a link, nothing is deleted.
  const Fd parent(::open(parent_host.c_str(), kOpenFolder));
  if (parent.get() < 0) return platform::kErrorSuccess;
  struct stat info;
  if (::fstatat(parent.get(), base.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return platform::kErrorSuccess;
  if (S_ISLNK(info.st_mode)) {
    // A link in the folder's place: the link goes, its target stays.
    ::unlinkat(parent.get(), base.c_str(), 0);
    return platform::kErrorSuccess;
  }
  // Fails if a link took the folder's place after the check above, or if the name is a regular
  // file, which then stays.
  const Fd self(::openat(parent.get(), base.c_str(), kOpenFolder));
  if (self.get() < 0) return platform::kErrorSuccess;
  // With delete_subdirectories false, a folder holding a file and a subfolder loses the file and
  // ends here.
  if (!DeleteContents(self.get(), text, delete_subdirectories)) {
    WriteTraceLog("DeleteDirectory::RemoveDirectory '%s' FAILED %08X", text.c_str(), kErrorDirNotEmpty);
    return platform::kErrorSuccess;
  }
  WriteTraceLog("DeleteDirectory::RemoveDirectory '%s'", text.c_str());
  if (::unlinkat(parent.get(), base.c_str(), AT_REMOVEDIR) != 0) {
    WriteTraceLog("DeleteDirectory::RemoveDirectory '%s' FAILED %08X", text.c_str(), Win32ErrorFromErrno(errno));
  }
  return platform::kErrorSuccess;
}

void DumpDirContent(std::string_view folder) {
  const std::string text(folder);
  WriteTraceLog("DumpDirContent: '%s'", text.c_str());
  const platform::MappedPath mapped = platform::map_windows_path(folder);
  if (!mapped) return;
  const Fd self(::open(mapped.host().c_str(), kOpenFolder));
  if (self.get() < 0) return;
  std::vector<std::string> names = EntryNames(self.get());
  // EntryNames leaves these two out, so they are put back at the front.
  names.insert(names.begin(), {".", ".."});
  for (const std::string& name : names) {
    struct stat info;
    // Stays in the log line for plain files and for entries that could not be examined.
    std::uint32_t attributes = kAttributeNormal;
    if (::fstatat(self.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(info.st_mode)) attributes = kAttributeDirectory;
      // A link to a folder is logged as 00000400, without the directory bit, because links are not
      // followed.
      if (S_ISLNK(info.st_mode)) attributes = kAttributeReparsePoint;
    }
    WriteTraceLog("DumpDirContent: '%s' %08X", (text + "\\" + name).c_str(), attributes);
  }
}

}  // namespace installer
