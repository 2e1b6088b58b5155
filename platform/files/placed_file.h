// The one writer of files put in place: every file a program puts at a name
// is made new under a staged name of its own beside it
// (O_CREAT|O_EXCL|O_NOFOLLOW, in its folder opened once), written, flushed
// to the disk and renamed onto its name relative to that folder. The staged
// names killed writers left for that name are removed first, as names (a link
// there goes, what it leads to stays as it was); a live writer's, known by
// the lock it holds on its file, is left to it. What stands at the file's own
// name is replaced as a name, never written through. Writers of one name at
// once each put a whole file in place; the last rename stands.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "platform/process/unique_fd.h"

namespace platform {

// Whether `entry` is a staged name of the file `name` (in the same folder).
bool is_staged_name_of(const std::string& entry, const std::string& name);

// Whether a file put in place is flushed to the disk first: run-time state
// that means nothing after a restart skips it.
enum class Flush : bool { Skip, ToDisk };

// The staged names of `name` in `folder` that no live writer holds, removed.
void remove_left_staged_names(int folder, const std::string& name);

// The regular file `name` in `folder` removed when no live writer holds it
// (the lock a writer holds on its own file); true when it went. A link or
// anything else there is left.
bool remove_if_no_writer_holds(int folder, const std::string& name);

// A file being made for `name` in a folder; it goes again unless put in place.
class StagedFile {
 public:
  // In `folder` (an open folder handle the file stays relative to), a staged
  // file for `name` made new with `mode` (the umask applies).
  static StagedFile begin(int folder, std::string name, mode_t mode, std::error_code& error);
  StagedFile(StagedFile&& other) noexcept = default;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  ~StagedFile();

  int fd() const { return file_.get(); }
  // All of `bytes` appended.
  std::error_code write(std::span<const std::uint8_t> bytes);
  // The bytes and permission bits of the regular file `source` (a program
  // stays runnable), as its copy.
  std::error_code copy_from(const std::filesystem::path& source);
  // Flushed to the disk and renamed onto its name; the staged name is gone
  // either way.
  std::error_code put_in_place(Flush flush = Flush::ToDisk);

 private:
  StagedFile(int folder, std::string name, std::string staged, UniqueFd file)
      : folder_(folder), name_(std::move(name)), staged_(std::move(staged)), file_(std::move(file)) {}
  void discard();

  int folder_ = -1;
  std::string name_;
  std::string staged_;
  UniqueFd file_;
};

// The folder of a host path opened once for files put in it: the folder
// itself, never a link at its name (ENOTDIR).
UniqueFd open_folder_for_placing(const std::filesystem::path& folder, std::error_code& error);

// `bytes` put in place as `name` in the open folder `folder`.
std::error_code place_file(int folder, const std::string& name, std::span<const std::uint8_t> bytes,
                           mode_t mode, Flush flush = Flush::ToDisk);
// `bytes` put in place at the host path `path`, its folder opened once.
std::error_code place_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, mode_t mode,
                           Flush flush = Flush::ToDisk);
// A copy of the file `source` (StagedFile::copy_from) put in place at the
// host path `path`.
std::error_code place_copy_of(const std::filesystem::path& source, const std::filesystem::path& path);

}  // namespace platform
