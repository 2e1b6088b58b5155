// The standard actions that place and take away the product's own files
// (the database's `File` table), each with the operation that undoes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/installer/installer_tables.h"
#include "platform/security/file_security.h"

namespace sequence_runner {

class RollbackJournal;

// Puts `data` in place at `path` by the platform's one writer (made new
// beside it and renamed in), so a failed write never leaves a file cut
// short where a whole one was, and a link at either name is replaced as a
// name. False when it fails, with `why` (when given) the failure's own cause.
bool write_whole_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& data,
                      std::error_code* why = nullptr);
// A failed write's cause as the console says it ("the disk is full", ...).
std::string write_failure(const std::error_code& why);
// The file is there and holds exactly `data`: nothing to write back.
bool holds_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& data);
// Makes the missing folders of `folder` (a host path) as the machine makes
// its folders (kHostDirectoryMode); false when one can't be made.
bool make_host_folders(const std::filesystem::path& folder);
// Moves a file moved aside back to `path`, making its folders.
bool move_back(const std::filesystem::path& aside, const std::filesystem::path& path);

class ProductFiles {
 public:
  // With `journal`, what undoes each change is kept there before it is
  // made, for a later run when this one is killed.
  explicit ProductFiles(std::vector<platform::FileRow> rows, RollbackJournal* journal = nullptr)
      : rows_(std::move(rows)), journal_(journal) {}

  // Writes every file, making its folders; 1603 when one can't be written.
  std::uint32_t install();
  // Takes back what install() wrote: a file that was there before gets its
  // earlier bytes back, one it made goes, and so do the folders it made;
  // 1603 when a file could not be given back (the machine is not as before).
  std::uint32_t undo_install();
  // Deletes every file (its owner and access list go with it) and the
  // folders this leaves empty, up to the machine's own folders; 1603 when a
  // file of the product can't be deleted (the rollback puts back what went
  // before it). With a journal a file is moved aside beside it, which needs
  // no room on the disk; one on another file system is kept by its bytes.
  std::uint32_t remove();
  // Puts back the files remove() deleted, each with the bytes it held and
  // its owner and access list; 1603 when one could not be put back.
  std::uint32_t restore_removed();

  // What the last failed step met, as the console says it.
  const std::string& last_error() const { return last_error_; }

 private:
  std::uint32_t journal_failure();
  // Deletes the file after keeping its bytes (in the journal too); false
  // when it can't be deleted, with last_error() saying why.
  bool remove_keeping_bytes(const platform::FileRow& row, const std::filesystem::path& path,
                            const std::optional<platform::FileSecurity>& security);

  const std::vector<platform::FileRow> rows_;
  RollbackJournal* const journal_;
  struct Written {
    std::filesystem::path path;
    std::optional<std::vector<std::uint8_t>> earlier;  // nullopt: the run made it
  };
  std::vector<Written> written_;
  std::vector<std::filesystem::path> made_folders_;  // outermost first
  struct Removed {
    const platform::FileRow* row;
    std::optional<std::vector<std::uint8_t>> bytes;  // nullopt: unread, the package's are written back
    std::optional<platform::FileSecurity> security;
    std::optional<std::filesystem::path> aside;  // where it was moved instead
  };
  std::vector<Removed> removed_;
  std::string last_error_;
};

}  // namespace sequence_runner
