// INI files on the machine: decoding, the cross-process write lock and
// atomic replacement.
#include "platform/files/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/files/path_mapping.h"
#include "platform/sync/file_lock_wait.h"
#include "platform/text/case_fold.h"
#include "platform/text/utf.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// The mode of lock files and of INI files that do not exist yet. An existing INI file keeps its
// own bits, because read_file overwrites this starting value in update.
constexpr mode_t kNewFileMode = 0640;

// Carried from decode to encode so that a rewrite gives the file back in the form it had. Bytes
// means no byte-order mark was found.
enum class Encoding { Bytes, Utf8Bom, Utf16Le };

// A default-constructed FileText is empty text without a mark, and this is what update edits when
// the file is missing.
struct FileText {
  std::string utf8;
  Encoding encoding = Encoding::Bytes;
};

// Owns one descriptor, with -1 for none. Copying is disabled because two owners would close the
// same number twice, and the second close could hit a file opened in between.
class FdGuard {
 public:
  FdGuard() = default;
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Gives up ownership without closing, so the caller must close the descriptor or hand it on.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Errors not listed become kErrorWriteFault. Where ENOENT means a missing folder, as in
// replace_file and at take_lock's mkdir, the caller tests for it first and reports
// kErrorPathNotFound.
Win32Error from_errno(int error) {
  switch (error) {
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES: case EPERM: case EROFS: case EISDIR: return kErrorAccessDenied;
    case ENOSPC: case EDQUOT: return kErrorDiskFull;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    case ENOMEM: return kErrorNotEnoughMemory;
    default: return kErrorWriteFault;
  }
}

std::string with_windows_folder(std::string path) {
  // A bare file name is looked for in the Windows folder, as Windows does.
  if (path.find_first_of("\\/:") == std::string::npos && !path.empty()) return "C:\\Windows\\" + path;
  return path;
}

bool decode(const std::string& bytes, FileText& text) {
  if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFF\xFE") == 0) {
    // An odd size leaves half a unit at the end. With 5 bytes, (5 - 2) / 2 is 1 unit, and the last
    // byte would vanish on the next rewrite.
    if (bytes.size() % 2 != 0) return false;
    std::u16string units((bytes.size() - 2) / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
      // The low byte comes first: 41 00 gives 0x0041. Without the unsigned cast, a byte such as E9
      // could be sign-extended and fill the upper half of the unit.
      units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                       (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
    }
    std::optional<std::string> utf8 = utf16_to_utf8(units);
    if (!utf8) return false;
    text = {std::move(*utf8), Encoding::Utf16Le};
    return true;
  }
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    // The mark is cut off so that it does not become part of the first line; encode puts it back.
    text = {bytes.substr(3), Encoding::Utf8Bom};
    return true;
  }
  // Unmarked bytes are not checked or converted, so text in another code page survives a read and
  // write.
  text = {bytes, Encoding::Bytes};
  return true;
}

std::optional<std::string> encode(const std::string& utf8, Encoding encoding) {
  switch (encoding) {
    case Encoding::Bytes: return utf8;
    case Encoding::Utf8Bom: return "\xEF\xBB\xBF" + utf8;
    case Encoding::Utf16Le: {
      std::optional<std::u16string> units = utf8_to_utf16(utf8);
      // Text that cannot be converted stops the write here, before the file is touched; update
      // reports kErrorNoUnicodeTranslation.
      if (!units) return std::nullopt;
      std::string bytes = "\xFF\xFE";
      for (char16_t unit : *units) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
      }
      return bytes;
    }
  }
  return std::nullopt;
}

// Reads and decodes the file; `mode` gets its permission bits.
Win32Error read_file(const fs::path& host, FileText& text, mode_t* mode = nullptr) {
  FdGuard fd(::open(host.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return from_errno(errno);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return from_errno(errno);
  // Opening a directory for reading can succeed, so the file type is checked separately.
  if (!S_ISREG(info.st_mode)) return kErrorAccessDenied;
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxIniFileBytes) return kErrorInvalidData;
  if (mode != nullptr) *mode = info.st_mode & 0777;
  std::string bytes;
  char chunk[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return from_errno(errno);
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
    // The size from fstat may be outdated if the file grows while it is read, so the limit is
    // applied again to what has arrived.
    if (bytes.size() > kMaxIniFileBytes) return kErrorInvalidData;
  }
  return decode(bytes, text) ? kErrorSuccess : kErrorInvalidData;
}

std::string lock_name(const fs::path& host) {
  // Spellings that differ only in case name one file, so they share a lock.
  std::uint64_t hash = 14695981039346656037ull;
  // The hash gives names of fixed length without slashes. All writers must compute the same name,
  // so a change to the folding or the hash would let old and new programs write at the same time.
  // Two paths that happen to share a hash only wait for each other.
  for (unsigned char c : fold_case(host.string())) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[40];
  std::snprintf(text, sizeof text, "ini-%016llx.lock", static_cast<unsigned long long>(hash));
  return text;
}

// The lock is on a separate file because replace_file renames a new file over the INI file: a lock
// on the INI file itself would stay with the replaced one. The caller's guard keeps the descriptor
// open, and closing it ends the lock.
Win32Error take_lock(const MachineRoot& root, const fs::path& host, FdGuard& lock) {
  const fs::path directory = root.run_dir() / "locks";
  // mkdir makes one level at a time, so run comes before locks. EEXIST is fine, since another
  // process may have created the folder first.
  for (const fs::path& dir : {root.run_dir(), directory}) {
    if (::mkdir(dir.c_str(), kHostDirectoryMode) != 0 && errno != EEXIST) {
      return errno == ENOENT ? kErrorPathNotFound : from_errno(errno);
    }
  }
  FdGuard fd(::open((directory / lock_name(host)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kNewFileMode));
  if (fd.get() < 0) return from_errno(errno);
  switch (sync_detail::lock_within_bound(fd.get(), "the lock of " + host.string())) {
    case sync_detail::LockWait::kTaken: break;
    case sync_detail::LockWait::kHeld: return kErrorTimeout;
    case sync_detail::LockWait::kFailed: return from_errno(errno);
  }
  // Ownership moves to the caller only once the lock is held; on the earlier returns the local
  // guard closes the descriptor.
  lock.reset(fd.release());
  return kErrorSuccess;
}

// write may accept fewer bytes than asked. If 4 of 10 are taken, the next round starts at offset 4
// with 6 left.
Win32Error write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return from_errno(errno);
    }
    done += static_cast<std::size_t>(wrote);
  }
  return kErrorSuccess;
}

// Writes `bytes` to a temporary file beside `target` and renames it over
// `target`, so the file is always either the old text or the new one.
Win32Error replace_file(const fs::path& target, const std::string& bytes, mode_t mode) {
  // The temporary file lies in the target's folder because rename does not work across file
  // systems. mkostemp fills in the X characters in place, so temp then holds the real name.
  std::string temp = (target.parent_path() / ".ini-write-XXXXXX").string();
  FdGuard fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT ? kErrorPathNotFound : from_errno(errno);
  Win32Error error = kErrorSuccess;
  // mkostemp creates the file for its owner alone. fchmod sets the wanted bits exactly, without
  // the umask.
  if (::fchmod(fd.get(), mode) != 0) error = from_errno(errno);
  if (error == kErrorSuccess) error = write_all(fd.get(), bytes);
  // The data must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  if (error == kErrorSuccess && ::fsync(fd.get()) != 0) error = from_errno(errno);
  // Closed by hand because close can report a late write error. release keeps the guard from
  // closing it again, and an earlier error is kept.
  if (::close(fd.release()) != 0 && error == kErrorSuccess) error = from_errno(errno);
  if (error == kErrorSuccess && ::rename(temp.c_str(), target.c_str()) != 0) error = from_errno(errno);
  if (error != kErrorSuccess) ::unlink(temp.c_str());
  return error;
}

}  // namespace

Win32Error read_windows_text_file(std::string_view windows_path, const MachineRoot& root, std::string& utf8) {
  const MappedPath mapped = map_windows_path(windows_path, root);
  if (!mapped) return mapped.error();
  FileText text;
  const Win32Error error = read_file(mapped.host(), text);
  if (error == kErrorSuccess) utf8 = std::move(text.utf8);
  return error;
}

IniFile::IniFile(std::string windows_path) : IniFile(std::move(windows_path), MachineRoot::current()) {}

IniFile::IniFile(std::string windows_path, MachineRoot root)
    : windows_path_(with_windows_folder(std::move(windows_path))), root_(std::move(root)) {}

// Takes no lock: the rename in replace_file means a reader opens either the old file or the new
// one. Each call reads the file again, so two getters in a row may see different versions.
IniDocument IniFile::load(Win32Error* error) const {
  Win32Error result = kErrorSuccess;
  FileText text;
  MappedPath mapped = map_windows_path(windows_path_, root_);
  result = mapped ? read_file(mapped.host(), text) : mapped.error();
  if (error != nullptr) *error = result;
  return result == kErrorSuccess ? IniDocument::parse(text.utf8) : IniDocument{};
}

std::optional<std::string> IniFile::read_string(std::string_view section, std::string_view key) const {
  std::optional<std::string> value = load().value(section, key);
  if (!value) return std::nullopt;
  return std::string(strip_profile_quotes(*value));
}

std::string IniFile::get_string(std::string_view section, std::string_view key, std::string_view default_value) const {
  // An entry with an empty value counts as found: "key=" gives an empty string, not the default.
  if (std::optional<std::string> value = read_string(section, key)) return *value;
  while (!default_value.empty() && default_value.back() == ' ') default_value.remove_suffix(1);
  return std::string(default_value);
}

std::uint32_t IniFile::get_int(std::string_view section, std::string_view key, std::int32_t default_value) const {
  // Passes the raw value, because profile_int_value strips the quotes itself; using read_string
  // here would remove two pairs.
  return profile_int_value(load().value(section, key), default_value);
}

std::vector<std::string> IniFile::section_names() const { return load().section_names(); }

std::vector<std::string> IniFile::key_names(std::string_view section) const { return load().key_names(section); }

std::vector<std::string> IniFile::section_lines(std::string_view section) const {
  return load().section_lines(section);
}

Win32Error IniFile::write_string(std::string_view section, std::string_view key, std::string_view value) {
  // Checked here because update treats a false from set_value as "nothing changed" and would
  // return success for an invalid name.
  if (!IniDocument::valid_section_name(section) || !IniDocument::valid_key_name(key) ||
      !IniDocument::valid_value(value)) {
    return kErrorInvalidParameter;
  }
  return update([&](IniDocument& document) { return document.set_value(section, key, value); });
}

Win32Error IniFile::delete_key(std::string_view section, std::string_view key) {
  return update([&](IniDocument& document) { return document.delete_key(section, key); });
}

Win32Error IniFile::delete_section(std::string_view section) {
  return update([&](IniDocument& document) { return document.delete_section(section); });
}

// The first mapping only serves to name the lock. Everything the write depends on is mapped and
// read again once the lock is held, and the lock lasts until this function returns, after the
// rename.
Win32Error IniFile::update(const std::function<bool(IniDocument&)>& edit) {
  MappedPath mapped = map_windows_path(windows_path_, root_);
  if (!mapped) return mapped.error();
  FdGuard lock;
  if (Win32Error error = take_lock(root_, mapped.host(), lock); error != kErrorSuccess) return error;

  // Another writer may have created the file, in another case, meanwhile.
  mapped = map_windows_path(windows_path_, root_);
  if (!mapped) return mapped.error();
  fs::path target = mapped.host();
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    // The mapping checked that the link stays on drive C:; the rename must
    // replace the file it names, not the link.
    target = fs::canonical(target, ec);
    // canonical needs the link's target to exist, so a dangling link ends here.
    if (ec) return kErrorAccessDenied;
  }

  FileText text;
  mode_t mode = kNewFileMode;
  Win32Error error = read_file(target, text, &mode);
  // A missing file is edited as an empty document, with mode still at kNewFileMode.
  if (error == kErrorFileNotFound) {
    error = kErrorSuccess;
  } else if (error != kErrorSuccess) {
    return error;
  }
  IniDocument document = IniDocument::parse(text.utf8);
  // Deleting something absent ends here, so no file is created or rewritten.
  if (!edit(document)) return kErrorSuccess;
  std::optional<std::string> bytes = encode(document.serialize(), text.encoding);
  if (!bytes) return kErrorNoUnicodeTranslation;
  // Keeps the old permission bits except write access for others: 0666 becomes 0664.
  return replace_file(target, *bytes, mode & ~static_cast<mode_t>(S_IWOTH));
}

}  // namespace platform
