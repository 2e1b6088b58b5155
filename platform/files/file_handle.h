// Files opened as CreateFile opens them, with Windows' sharing: while a
// handle is open, an open it does not share, a delete, a move or a
// replacement of the file fails with ERROR_SHARING_VIOLATION (32), in every
// process of the machine. This is also how a test holds a file "in use".
//
// Sharing is kept as an advisory lock on the host file: a handle that shares
// reading or writing takes a shared lock, one that shares nothing an
// exclusive lock; one that shares deleting takes none (it never stands in
// the way). Deletes, moves and replacements take the exclusive lock for the
// moment they act.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/base/win_error.h"
#include "platform/process/unique_fd.h"
#include "platform/registry/registry_types.h"  // kGenericRead, kGenericWrite

namespace platform {

inline constexpr Win32Error kErrorReadFault = 30;

inline constexpr std::uint32_t kFileShareRead = 0x1;
inline constexpr std::uint32_t kFileShareWrite = 0x2;
inline constexpr std::uint32_t kFileShareDelete = 0x4;

enum class CreationDisposition : std::uint32_t {
  CreateNew = 1,
  CreateAlways = 2,
  OpenExisting = 3,
  OpenAlways = 4,
  TruncateExisting = 5,
};

// CreateFile flag: a link in the file's place is not followed; the open
// fails with ERROR_ACCESS_DENIED instead.
inline constexpr std::uint32_t kFileFlagOpenReparsePoint = 0x00200000;

// Host mode of files the platform creates: owner and group only.
inline constexpr unsigned kHostFileMode = 0640;

class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(FileHandle&&) noexcept = default;
  FileHandle& operator=(FileHandle&&) noexcept = default;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // CreateFile. Errors: the path mapping's, FILE_NOT_FOUND / PATH_NOT_FOUND,
  // FILE_EXISTS (CreateNew), ACCESS_DENIED (a folder, a read-only file opened
  // for writing or replaced), SHARING_VIOLATION. The thread's last error is
  // set as well; a CreateAlways or OpenAlways that found the file sets
  // ERROR_ALREADY_EXISTS on success, as Windows does.
  static Win32Error open(std::string_view windows_path, std::uint32_t access, std::uint32_t share,
                         CreationDisposition disposition, FileHandle& out, std::uint32_t flags = 0);

  bool is_open() const { return fd_.valid(); }
  void close() { fd_.reset(); }

  // WriteFile of all the bytes (ACCESS_DENIED without write access).
  Win32Error write(std::span<const std::uint8_t> bytes);
  // ReadFile: up to buffer.size() bytes; 0 read at the end.
  Win32Error read(std::span<std::uint8_t> buffer, std::size_t& read);
  Win32Error size(std::uint64_t& bytes) const;
  Win32Error flush();

 private:
  UniqueFd fd_;
  std::uint32_t access_ = 0;
};

// Holds the exclusive lock of an existing host file for the life of the
// object (deletes, moves and replacements); `error` says why it failed.
class ExclusiveFileLock {
 public:
  ExclusiveFileLock(const std::filesystem::path& host, Win32Error& error);
  bool held() const { return fd_.valid(); }

 private:
  UniqueFd fd_;
};

}  // namespace platform
