// Placing and removing the product's files on the machine.
#include "tools/sequence_runner/product_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/files/file_handle.h"
#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"
#include "platform/files/placed_file.h"
#include "tools/sequence_runner/rollback_journal.h"

namespace sequence_runner {

namespace {

namespace fs = std::filesystem;

// Places and deletes the files named by the package's rows, mapping each Windows path to a host
// path first. install() notes in written_ and made_folders_ what undo_install() later walks
// backwards, and remove() notes in removed_ what restore_removed() puts back. With a journal, the
// record that undoes a change is written before the change itself. The free functions for writing,
// comparing and moving back files also serve the product's registration.
constexpr std::uint32_t kErrorInstallFailure = 1603;

// Returns nullopt for a path that is absent, not a regular file or can't be opened; an empty file
// gives an empty vector, so callers can tell the two apart.
std::optional<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  // A failed open sets the fail bit but not the eof bit, which keeps its empty result from passing
  // for an empty file.
  if (!in.eof() && in.fail()) return std::nullopt;
  return bytes;
}

// The folders every machine has, which no product's removal takes away.
std::set<fs::path> machine_folders() {
  using platform::KnownFolder;
  std::set<fs::path> folders;
  for (KnownFolder folder : {KnownFolder::Windows, KnownFolder::System, KnownFolder::SystemX86, KnownFolder::ProgramFiles,
                             KnownFolder::ProgramFilesX86, KnownFolder::ProgramFilesCommon,
                             KnownFolder::ProgramFilesCommonX86, KnownFolder::CommonAppData}) {
    // Each folder is asked for in both bitnesses, since the answers may differ; the set merges
    // those that map to the same host path.
    for (platform::Bitness bitness : {platform::Bitness::X64, platform::Bitness::X86}) {
      if (const platform::MappedPath path = platform::map_windows_path(platform::known_folder_path(folder, bitness))) {
        folders.insert(path.host());
      }
    }
  }
  return folders;
}

}  // namespace

bool write_whole_file(const fs::path& path, const std::vector<std::uint8_t>& data, std::error_code* why) {
  const std::error_code error = platform::place_file(path, data, platform::kHostFileMode);
  // On success *why stays as it was, so a caller should read it only after a false result.
  if (error && why != nullptr) *why = error;
  return !error;
}

std::string write_failure(const std::error_code& why) {
  switch (why.value()) {
    case ENOSPC: case EDQUOT: case EFBIG: return "the disk is full";
    case EROFS: return "the folder is read-only";
    case EISDIR: return "a folder stands at its name";
    default: return why.message();
  }
}

bool holds_bytes(const fs::path& path, const std::vector<std::uint8_t>& data) {
  std::error_code error;
  // The link test comes first because is_regular_file() and file_size() follow links: a link to an
  // identical file must not count as the file itself. Comparing sizes spares reading a file of
  // another length.
  if (fs::is_symlink(path, error) || !fs::is_regular_file(path, error) || fs::file_size(path, error) != data.size()) {
    return false;
  }
  const std::optional<std::vector<std::uint8_t>> now = read_file(path);
  return now && *now == data;
}

bool make_host_folders(const fs::path& folder) {
  std::vector<fs::path> missing;
  std::error_code error;
  // Climbs to the nearest folder that exists, putting each missing one in front. For /a/b/c with
  // only /a present, missing becomes /a/b, /a/b/c, the order mkdir needs.
  for (fs::path at = folder; !at.empty() && !fs::exists(at, error); at = at.parent_path()) {
    missing.insert(missing.begin(), at);
    // The root is its own parent, so without this stop the climb would not end there.
    if (at == at.parent_path()) break;
  }
  for (const fs::path& level : missing) {
    // A level that has appeared meanwhile is accepted here; the closing is_directory() call still
    // gives false if a file stands at the folder's own name.
    if (::mkdir(level.c_str(), platform::kHostDirectoryMode) != 0 && errno != EEXIST) return false;
  }
  return fs::is_directory(folder, error);
}

bool move_back(const fs::path& aside, const fs::path& path) {
  std::error_code error;
  // The folders may have gone with the file, as remove() deletes those it leaves empty, and rename
  // needs them back.
  if (!make_host_folders(path.parent_path())) return false;
  fs::rename(aside, path, error);
  return !error;
}

// Works row by row and returns at the first failure, leaving the earlier rows' files in place; the
// caller takes them back with undo_install().
std::uint32_t ProductFiles::install() {
  for (const platform::FileRow& row : rows_) {
    const platform::MappedPath path = platform::map_windows_path(row.path);
    if (!path) {
      last_error_ = "the file path " + row.path + " is outside the machine";
      return kErrorInstallFailure;
    }
    // Collected before the folders are made, since afterwards nothing tells this run's folders
    // from those already there.
    std::vector<fs::path> missing;
    std::error_code error;
    for (fs::path folder = path.host().parent_path(); !fs::exists(folder, error); folder = folder.parent_path()) {
      missing.insert(missing.begin(), folder);
    }
    for (const fs::path& folder : missing) {
      if (journal_ != nullptr && !journal_->record_folder_made(folder)) return journal_failure();
    }
    // Cutting at the last backslash gives the folder: "C:\App\x.dll" becomes "C:\App".
    if (platform::create_windows_directories(row.path.substr(0, row.path.rfind('\\'))) != platform::kErrorSuccess) {
      last_error_ = "cannot make the folder of " + row.path;
      return kErrorInstallFailure;
    }
    made_folders_.insert(made_folders_.end(), missing.begin(), missing.end());
    // A file of an earlier installation (a repair, an upgrade) is kept to be
    // written back should the installation fail.
    written_.push_back({path.host(), read_file(path.host())});
    // The entry is already in written_ if the journal fails here. That does no harm:
    // undo_install() finds an earlier file unchanged and skips it, and removing a file that was
    // never made is no error.
    if (journal_ != nullptr && !journal_->record_file_written(path.host(), written_.back().earlier)) {
      return journal_failure();
    }
    if (std::error_code why; !write_whole_file(path.host(), row.data, &why)) {
      // Nothing was put there (the write is whole or none): nothing to take back.
      written_.pop_back();
      last_error_ = "cannot write " + row.path + ": " + write_failure(why);
      return kErrorInstallFailure;
    }
  }
  return 0;
}

// Runs newest first, which matters when two rows name one path: the second entry holds the first
// row's bytes and the first entry the original ones, so the original is written last. A failure is
// noted and the remaining files are still handled.
std::uint32_t ProductFiles::undo_install() {
  std::error_code ignored;
  std::uint32_t result = 0;
  for (auto it = written_.rbegin(); it != written_.rend(); ++it) {
    if (it->earlier) {
      // One still as it was (its replacement failed) has nothing to take back.
      if (!holds_bytes(it->path, *it->earlier) && !write_whole_file(it->path, *it->earlier)) {
        last_error_ = "cannot write back " + it->path.string();
        result = kErrorInstallFailure;
      }
    } else if (std::error_code error; !fs::remove(it->path, error) && error) {
      // Reached only on a real error; remove() returns false with no error for a file already
      // absent.
      last_error_ = "cannot delete " + it->path.string() + ": " + write_failure(error);
      result = kErrorInstallFailure;
    }
  }
  // Only folders left empty go: something else may have moved in.
  for (auto it = made_folders_.rbegin(); it != made_folders_.rend(); ++it) fs::remove(*it, ignored);
  // Failed entries are dropped too, so a second call has nothing to do.
  written_.clear();
  made_folders_.clear();
  return result;
}

// Stops at the first file that can't be deleted or recorded; what went before it stays in removed_
// for restore_removed().
std::uint32_t ProductFiles::remove() {
  const std::set<fs::path> keep = machine_folders();
  for (const platform::FileRow& row : rows_) {
    const platform::MappedPath path = platform::map_windows_path(row.path);
    // A path outside the machine is passed over here, while install() fails on one.
    if (!path) continue;
    std::error_code error;
    std::optional<platform::FileSecurity> security;
    // Read before the file goes, because its security record is forgotten once it has gone. If
    // there is none to read, security stays nullopt and nothing is restored.
    if (platform::FileSecurity record; platform::get_file_security(row.path, record) == platform::kErrorSuccess) {
      security = std::move(record);
    }
    // exists() follows links and is false for a dangling one, so the link itself is tested as
    // well.
    const bool there = fs::exists(path.host(), error) || fs::is_symlink(path.host(), error);
    bool gone = false;
    // Moved aside, the file takes no room a full disk lacks; it is recorded
    // first, so a run killed in between finds it in one place or the other.
    if (const std::optional<fs::path> aside = there && journal_ != nullptr ? journal_->aside_place() : std::nullopt) {
      if (!journal_->record_file_moved_aside(path.host(), *aside, row.path, security)) return journal_failure();
      fs::rename(path.host(), *aside, error);
      // A cross-device error means the aside place is on another file system; control then falls
      // through to remove_keeping_bytes(). Other errors end the removal.
      if (!error) {
        gone = true;
        platform::forget_file_security(path.host());
        // The entry points into rows_, which is const, so the row stays put while this object
        // lives.
        removed_.push_back({&row, std::nullopt, security, *aside});
      } else if (error != std::errc::cross_device_link) {
        last_error_ = "cannot delete " + row.path + ": " + error.message();
        return kErrorInstallFailure;
      }
    }
    // Also taken without a journal or an aside place, and for an absent file, which passes as
    // success and adds nothing to removed_.
    if (!gone && !remove_keeping_bytes(row, path.host(), security)) return kErrorInstallFailure;
    const fs::path drive = platform::MachineRoot::current().drive_c();
    // Climbs while folders are empty: with App\bin\x.exe under Program Files, bin goes, then App,
    // and the climb stops at Program Files, which is in keep. A folder that can't be examined
    // counts as not empty and ends it.
    for (fs::path folder = path.host().parent_path(); folder != drive && !keep.count(folder) && fs::is_empty(folder, error);
         folder = folder.parent_path()) {
      if (!fs::remove(folder, error)) break;
    }
  }
  return 0;
}

bool ProductFiles::remove_keeping_bytes(const platform::FileRow& row, const fs::path& path,
                                        const std::optional<platform::FileSecurity>& security) {
  std::error_code error;
  const std::optional<std::vector<std::uint8_t>> bytes = read_file(path);
  // A file whose bytes can't be kept for a later run stays.
  if (journal_ != nullptr && bytes && !journal_->record_file_removed(path, *bytes, row.path, security)) {
    journal_failure();
    return false;
  }
  if (fs::remove(path, error)) {
    // A file made there later is a new one, with a record of its own.
    platform::forget_file_security(path);
    removed_.push_back({&row, bytes, security, std::nullopt});
  } else if (error) {
    last_error_ = "cannot delete " + row.path + ": " + error.message();
    return false;
  }
  return true;
}

// Sets the message and returns 1603, so install() and remove() can return it directly;
// remove_keeping_bytes() uses only the message.
std::uint32_t ProductFiles::journal_failure() {
  last_error_ = "the rollback script in C:\\Config.Msi can't be written (the disk full?)";
  return kErrorInstallFailure;
}

std::uint32_t ProductFiles::restore_removed() {
  std::uint32_t result = 0;
  for (const Removed& removed : removed_) {
    const platform::FileRow* row = removed.row;
    if (const platform::MappedPath path = platform::map_windows_path(row->path)) {
      platform::create_windows_directories(row->path.substr(0, row->path.rfind('\\')));
      // Three sources are tried in order: the file moved aside, the bytes read before deletion,
      // then the package's own data. An entry moved aside carries no bytes, so if its move back
      // fails the package's data is written.
      if (removed.aside && move_back(*removed.aside, path.host())) {
        if (removed.security) platform::restore_file_security(row->path, *removed.security);
      } else if (!write_whole_file(path.host(), removed.bytes ? *removed.bytes : row->data)) {
        last_error_ = "cannot write back " + row->path;
        result = kErrorInstallFailure;
      } else if (removed.security) {
        platform::restore_file_security(row->path, *removed.security);
      }
    }
  }
  removed_.clear();
  return result;
}

}  // namespace sequence_runner
