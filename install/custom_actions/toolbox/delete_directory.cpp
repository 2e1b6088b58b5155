// Folder deletion entry by entry, as FindFirstFile lists them.
#include "install/custom_actions/toolbox/delete_directory.h"

#include <vector>

#include "install/sysutil/trace_log.h"
#include "platform/files/file_attributes.h"
#include "platform/files/file_operations.h"
#include "platform/files/file_search.h"
#include "platform/text/last_error.h"

namespace custom_actions {

namespace {

// Removes a link in the folder as the link itself.
void RemoveLink(const std::string& path, std::uint32_t attributes, const DeleteDirectoryLog& log) {
  // The link's own directory attribute picks the call, since Windows removes links to folders and
  // links to files by different calls.
  const platform::Win32Error error = (attributes & platform::kFileAttributeDirectory) != 0
                                         ? platform::remove_directory(path)
                                         : platform::delete_file(path);
  if (error != platform::kErrorSuccess) log.write("DeleteFile to %s failed width %08X", path.c_str(), error);
}

void DeleteFileEntry(const std::string& path, const DeleteDirectoryLog& log) {
  // A read-only file would refuse deletion, so its attributes are cleared first. When that fails,
  // the deletion is still tried.
  if (platform::set_file_attributes(path, platform::kFileAttributeNormal) != platform::kErrorSuccess) {
    log.write("SetFileAttributes to %s failed width %08X", path.c_str(), platform::get_last_error());
  }
  if (platform::delete_file(path) != platform::kErrorSuccess) {
    log.write("DeleteFile to %s failed width %08X", path.c_str(), platform::get_last_error());
  }
}

// Empties the folder before removing it, going down into subfolders first, because only an empty
// folder can be removed. A failed entry is logged and the walk goes on.
void DeleteFolder(const std::string& folder, bool recursive, const DeleteDirectoryLog& log, bool first_line) {
  if (first_line) log.write("DeleteDirectory '%s' %08X", folder.c_str(), recursive ? 1u : 0u);
  // A link in the folder's place goes as a link; its target is not emptied.
  const std::uint32_t attributes = platform::get_file_attributes(folder);
  if (attributes != platform::kInvalidFileAttributes && (attributes & platform::kFileAttributeReparsePoint) != 0) {
    RemoveLink(folder, attributes, log);
    return;
  }
  platform::FileSearch search;
  platform::FindData entry;
  // A folder that can't be listed, such as a missing one, ends the call with no failure line.
  if (platform::FileSearch::first(folder + "\\*.*", search, entry) != platform::kErrorSuccess) return;
  bool subfolder_kept = false;
  platform::Win32Error walk = platform::kErrorSuccess;
  do {
    if (entry.name == "." || entry.name == "..") continue;
    const std::string path = folder + "\\" + entry.name;
    const bool is_folder = (entry.attributes & platform::kFileAttributeDirectory) != 0;
    // Without recursion a link to a folder counts as a subfolder and is kept, while a link to a
    // file goes in both modes.
    if ((entry.attributes & platform::kFileAttributeReparsePoint) != 0 && (recursive || !is_folder)) {
      RemoveLink(path, entry.attributes, log);
    } else if (is_folder) {
      if (recursive) {
        DeleteFolder(path, true, log, log.first_line);
      } else {
        subfolder_kept = true;
      }
    } else {
      DeleteFileEntry(path, log);
    }
  } while ((walk = search.next(entry)) == platform::kErrorSuccess);
  // Only this code means that the listing was complete; after another error the folder itself
  // stays.
  if (walk != platform::kErrorNoMoreFiles) {
    log.write("FindNextFile failed width %08X", walk);
    return;
  }
  // Removal would fail on a folder that still has a subfolder and log an error for an expected
  // result. With a.txt and sub inside, a non-recursive call deletes a.txt and leaves sub and the
  // folder.
  if (subfolder_kept) return;
  if (platform::set_file_attributes(folder, platform::kFileAttributeNormal) != platform::kErrorSuccess) {
    log.write("SetFileAttributes to %s failed width %08X", folder.c_str(), platform::get_last_error());
  }
  if (platform::remove_directory(folder) != platform::kErrorSuccess) {
    log.write("RemoveDirectory to %s failed width %08X", folder.c_str(), platform::get_last_error());
  }
}

}  // namespace

void DeleteDirectory(const std::string& folder, bool recursive) {
  // These lines go to the trace log, and with first_line true each subfolder entered writes its
  // own opening line too.
  DeleteDirectory(folder, recursive, DeleteDirectoryLog{sysutil::WriteTraceLog, true});
}

void DeleteDirectory(const std::string& folder, bool recursive, const DeleteDirectoryLog& log) {
  DeleteFolder(folder, recursive, log, log.first_line);
}

}  // namespace custom_actions
