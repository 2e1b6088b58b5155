// What runs left behind, and its record.
#include "tools/sequence_runner/leftovers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <sys/stat.h>

#include "common/product/product_identity.h"
#include "platform/files/file_operations.h"
#include "platform/files/path_mapping.h"
#include "platform/registry/registry_key.h"

namespace sequence_runner {

namespace {

namespace fs = std::filesystem;

// Beside the products' Uninstall keys: the installer's own record.
constexpr const char* kRecordKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer Leftovers";
constexpr const char* kRecordValue = "Paths";
// Opening, creating and deleting the record all use this one view, so it is read back from where
// it was written.
constexpr platform::RegSam kView = platform::kKeyWow64_32Key;

// The sizes are compared first because std::equal reads as many characters of `b` as `a` has. The
// casts matter too: std::tolower is undefined for a negative char.
bool same_path(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::vector<std::string> read_record() {
  std::vector<std::string> paths;
  platform::RegistryKey key;
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
          .open(kRecordKey, platform::kKeyRead | kView, key) == platform::kErrorSuccess) {
    key.get_multi_string(kRecordValue, paths);
  }
  // A missing key or value leaves the list empty. Blank strings are dropped, so a record of
  // nothing but blanks counts as no record.
  paths.erase(std::remove(paths.begin(), paths.end(), std::string()), paths.end());
  return paths;
}

// An empty record is no key at all: a machine with nothing left is as before.
void write_record(const std::vector<std::string>& paths) {
  const platform::RegistryKey machine = platform::RegistryKey::predefined(platform::RootKey::LocalMachine);
  if (paths.empty()) {
    machine.delete_key(kRecordKey, kView);
    return;
  }
  platform::RegistryKey key;
  if (machine.create(kRecordKey, platform::kKeyAllAccess | kView, key) == platform::kErrorSuccess) {
    key.set_multi_string(kRecordValue, paths);
  }
}

std::string words(int error) {
  switch (error) {
    case EROFS: return "read-only file system";
    case EACCES: case EPERM: return "access denied";
    default: return std::strerror(error);
  }
}

// Why the folder holding `host` can't be changed; "" when it can.
std::string why_folder_unchangeable(const fs::path& host) {
  // Removing a name takes write and search rights on the folder that holds it, not on the file
  // itself. AT_EACCESS asks for the effective user, whose rights the removal would use.
  if (::faccessat(AT_FDCWD, host.parent_path().c_str(), W_OK | X_OK, AT_EACCESS) != 0) return words(errno);
  return {};
}

}  // namespace

std::vector<std::string> deletions_added(const std::vector<platform::PendingFileOperation>& before) {
  std::vector<std::string> added;
  try {
    for (const platform::PendingFileOperation& operation : platform::pending_file_operations()) {
      // An empty target marks a deletion, so renames are passed over. A deletion already in
      // `before` is known by its source alone, compared exactly, case included.
      if (!operation.target.empty() || std::any_of(before.begin(), before.end(), [&](const auto& earlier) {
            return earlier.source == operation.source && earlier.target.empty();
          })) {
        continue;
      }
      added.push_back(operation.source);
    }
  } catch (const std::exception&) {
    // The list unreadable, nothing is known to be left.
  }
  return added;
}

void name_and_record_leftovers(const std::vector<std::string>& paths, const Print& print) {
  std::vector<std::string> record = read_record();
  for (const std::string& path : paths) {
    const platform::MappedPath mapped = platform::map_windows_path(path);
    // A path that maps to no place on the host, or where nothing is found any more, is neither
    // named nor recorded.
    if (!mapped) continue;
    std::error_code error;
    // The status is that of a link itself, so a link whose target is gone still counts as left.
    const fs::file_status status = fs::symlink_status(mapped.host(), error);
    if (!fs::exists(status)) continue;
    const std::string why = why_folder_unchangeable(mapped.host());
    // A file whose folder can be changed is taken to be held open. A directory in such a folder is
    // instead said to stay for what is in it.
    if (why.empty() && !fs::is_directory(status)) {
      print("in use: " + path + " could not be removed now; it goes at the next start of the machine");
    } else {
      print("left: " + path + " could not be removed (" + (why.empty() ? "what is in it stays" : why) +
            "); the next install or uninstall removes it, as does the next start of the machine");
    }
    // New paths join what earlier runs recorded, without doubles: with C:\A.dll recorded, c:\a.dll
    // adds nothing and the first spelling stays.
    if (std::none_of(record.begin(), record.end(), [&](const std::string& kept) { return same_path(kept, path); })) {
      record.push_back(path);
    }
  }
  write_record(record);
}

std::size_t remove_earlier_leftovers(const Print& print) {
  const std::vector<std::string> record = read_record();
  if (record.empty()) return 0;
  std::vector<std::string> stays;
  std::vector<platform::PendingFileOperation> gone;
  // Files before the folders they are in: the record keeps the list's order.
  for (const std::string& path : record) {
    const platform::MappedPath mapped = platform::map_windows_path(path);
    std::error_code error;
    // A path that can't be mapped gets an empty status, so neither removal below is tried,
    // `removed` stays a success and the path leaves the record as gone.
    const fs::file_status status = mapped ? fs::symlink_status(mapped.host(), error) : fs::file_status();
    platform::Win32Error removed = platform::kErrorSuccess;
    if (fs::is_directory(status)) {
      // This takes only an empty directory; one that still holds something comes back as
      // kErrorDirNotEmpty and is handled below.
      removed = platform::remove_directory(path);
    } else if (fs::exists(status) || fs::is_symlink(status)) {
      removed = platform::delete_file(path);
    }
    if (removed == platform::kErrorSuccess) {
      // A path that was gone already is dropped without a line, since this run removed nothing.
      if (fs::exists(status)) print("removed what an earlier uninstall left: " + path);
      // Written as a deletion, with an empty target, for taking it off the next start's list.
      gone.push_back({path, "", false});
      continue;
    }
    // A folder that holds what is not the package's (its own leftovers come
    // before it) is someone's again; the next start still takes it when empty.
    if (removed == platform::kErrorDirNotEmpty) continue;
    // Only paths that failed for another reason are recorded again. A folder that isn't empty goes
    // into neither list, so it leaves the record but keeps its entry for the next start.
    stays.push_back(path);
    const std::string why = mapped ? why_folder_unchangeable(mapped.host()) : std::string();
    // The folder's own reason comes before the error code: a sharing violation on a read-only disk
    // is told as "read-only file system", not "in use".
    print("left: " + path + " still can't be removed (" +
          (!why.empty()                                ? why
           : removed == platform::kErrorSharingViolation ? std::string("in use")
                                                         : "error " + std::to_string(removed)) +
          ")");
  }
  // When the next start's list can't be changed, the record below is still written.
  try {
    platform::forget_pending_file_operations(gone);
  } catch (const std::exception&) {
  }
  // This replaces the whole record; when nothing stays, the key goes with it.
  write_record(stays);
  // The count is of what was recorded, not removed: three recorded with one staying still gives 3.
  return record.size();
}

// An empty list makes write_record delete the key.
void forget_leftovers() { write_record({}); }

}  // namespace sequence_runner
