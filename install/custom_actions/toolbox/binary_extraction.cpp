// Binary rows to files, through a parameterised view.
#include "install/custom_actions/toolbox/binary_extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <new>
#include <optional>
#include <vector>

#include "install/sysutil/os_version_tests.h"
#include "install/sysutil/trace_log.h"
#include "platform/files/file_attributes.h"
#include "platform/files/file_handle.h"
#include "platform/files/file_operations.h"
#include "platform/files/path_mapping.h"
#include "platform/files/private_profile.h"
#include "platform/installer/msi_api.h"
#include "settings_ui/module/module_names.h"

namespace custom_actions {

namespace {

// The row of `table` whose `key_column` equals `key`, in `record`.
std::uint32_t FetchRow(platform::MsiHandle session, std::string_view table, std::string_view key_column,
                       std::string_view key, platform::ScopedMsiHandle& record) {
  platform::ScopedMsiHandle database(platform::MsiGetActiveDatabase(session));
  if (database.get() == platform::kMsiNullHandle) return platform::kErrorFunctionFailed;
  // A ? marker can stand only for a value, so the table and column names go into the text itself
  // and must not contain a backquote.
  const std::string query = "SELECT * FROM `" + std::string(table) + "` WHERE `" + std::string(key_column) + "` = ?";
  platform::ScopedMsiHandle view;
  std::uint32_t result = platform::MsiDatabaseOpenView(database.get(), query.c_str(), view.put());
  if (result != platform::kErrorSuccess) return result;
  platform::ScopedMsiHandle parameters(platform::MsiCreateRecord(1));
  result = platform::MsiRecordSetString(parameters.get(), 1, std::string(key).c_str());
  if (result != platform::kErrorSuccess) return result;
  if ((result = platform::MsiViewExecute(view.get(), parameters.get())) != platform::kErrorSuccess) return result;
  // The view and database handles close on return, while the fetched record lives on in the
  // caller's holder.
  return platform::MsiViewFetch(view.get(), record.put());
}

// The whole stream of a fetched row.
std::optional<std::vector<std::uint8_t>> ReadStream(platform::MsiHandle record) {
  std::vector<std::uint8_t> bytes;
  for (;;) {
    const std::size_t at = bytes.size();
    // Grows by a full chunk, reads into the new part and trims to what came. A stream of 70000
    // bytes goes to 65536, then 131072 trimmed to 70000, then 135536 trimmed back to 70000 by the
    // empty read that ends the loop.
    bytes.resize(at + kBinaryChunkBytes);
    std::uint32_t size = kBinaryChunkBytes;
    if (platform::MsiRecordReadStream(record, 2, reinterpret_cast<char*>(bytes.data() + at), &size) !=
        platform::kErrorSuccess) {
      return std::nullopt;
    }
    bytes.resize(at + size);
    if (size == 0) return bytes;
  }
}

// A regular file's bytes, never through a link.
std::optional<std::vector<std::uint8_t>> ReadRegularFile(const std::filesystem::path& host) {
  const int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  struct stat info;
  // Asked of the open descriptor, so the answer is about the very file being read even if its name
  // changes hands meanwhile. A folder can be opened for reading too and is turned down here.
  bool whole = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  std::uint8_t block[65536];
  for (ssize_t got; whole && (got = ::read(fd, block, sizeof block)) != 0;) {
    if (got < 0) {
      // An interrupted read is tried again; another error clears the flag and ends the loop, so a
      // partly read file never reaches the comparison in KeepInstalledBinary.
      whole = errno == EINTR;
      continue;
    }
    bytes.insert(bytes.end(), block, block + got);
  }
  ::close(fd);
  if (!whole) return std::nullopt;
  return bytes;
}

// Copies field 2 through one buffer, so memory use doesn't grow with the stream. Reading moves the
// stream on, so the record must be freshly fetched.
std::uint32_t WriteStream(platform::MsiHandle record, platform::FileHandle& file) {
  std::vector<char> buffer;
  try {
    buffer.resize(kBinaryChunkBytes);
  } catch (const std::bad_alloc&) {
    return platform::kErrorNotEnoughMemory;
  }
  for (;;) {
    // Set again in each round, because the call takes the buffer's size here and replaces it with
    // the number of bytes read.
    std::uint32_t size = kBinaryChunkBytes;
    std::uint32_t result = platform::MsiRecordReadStream(record, 2, buffer.data(), &size);
    if (result != platform::kErrorSuccess) return result;
    if (size == 0) return platform::kErrorSuccess;
    const platform::Win32Error written = file.write({reinterpret_cast<const std::uint8_t*>(buffer.data()), size});
    if (written != platform::kErrorSuccess) {
      return written == platform::kErrorDiskFull ? written : platform::kErrorAccessDenied;
    }
  }
}

}  // namespace

bool IsPlainBinaryKey(std::string_view key) {
  if (!settings_ui::IsPlainFileName(key)) return false;
  // Windows would drop trailing dots and blanks and refuses these characters.
  return key.back() != '.' && key.back() != ' ' && key.find_first_of(":*?\"<>|") == std::string_view::npos;
}

std::uint32_t ExtractBinaryToFile(platform::MsiHandle session, std::string_view table, std::string_view key_column,
                                  std::string_view key, const std::string& file) {
  platform::ScopedMsiHandle record;
  // Fetched before the file is touched, so a missing row leaves an existing file as it was.
  std::uint32_t result = FetchRow(session, table, key_column, key, record);
  if (result != platform::kErrorSuccess) return result;

  // A link in the file's place is replaced, never written through.
  const std::uint32_t attributes = platform::get_file_attributes(file);
  // A link to a folder needs the first call and a link to a file the second. Both are tried and
  // their results ignored, as the open below decides whether the path can be used.
  if (attributes != platform::kInvalidFileAttributes && (attributes & platform::kFileAttributeReparsePoint) != 0) {
    platform::remove_directory(file);
    platform::delete_file(file);
  }
  platform::FileHandle out;
  // The reparse-point flag asks for the link itself, not its target, should one have taken the
  // name since the check above.
  if (platform::FileHandle::open(file, platform::kGenericWrite, 0, platform::CreationDisposition::CreateAlways, out,
                                 platform::kFileFlagOpenReparsePoint) != platform::kErrorSuccess) {
    return platform::kErrorInvalidHandle;
  }
  result = WriteStream(record.get(), out);
  // Closed before the delete, since Windows rules refuse to delete a file held open without
  // sharing.
  out.close();
  if (result != platform::kErrorSuccess) platform::delete_file(file);
  return result;
}

std::uint32_t KeepInstalledBinary(platform::MsiHandle session, std::string_view key, const std::string& file,
                                  const std::string& installed) {
  const platform::MappedPath from = platform::map_windows_path(installed);
  const platform::MappedPath to = platform::map_windows_path(file);
  platform::ScopedMsiHandle record;
  // The hard link is a shortcut: a path that doesn't map, a missing row, differing bytes or a
  // failed link all fall through to ExtractBinaryToFile, which fetches the row again with its
  // stream at the start.
  if (from && to && FetchRow(session, "Binary", "Name", key, record) == platform::kErrorSuccess) {
    const std::optional<std::vector<std::uint8_t>> row = ReadStream(record.get());
    const std::optional<std::vector<std::uint8_t>> there = ReadRegularFile(from.host());
    if (row && there && *row == *there) {
      std::error_code ignored;
      // link() doesn't replace an existing name, so the old file has to go first. If it can't be
      // removed, link() fails and the row is written out.
      std::filesystem::remove(to.host(), ignored);
      // Fails across file systems. Once made, both names share the same bytes: writing in place
      // through one changes the other, while deleting one leaves the other whole.
      if (::link(from.host().c_str(), to.host().c_str()) == 0) return platform::kErrorSuccess;
    }
  }
  return ExtractBinaryToFile(session, "Binary", "Name", key, file);
}

void ExtractBinaryTablePathsFiles(platform::MsiHandle session, const std::string& folder, const std::string& ini) {
  const char* section = sysutil::Is64BitWindows() ? "Win64" : "Win32";
  std::vector<char> buffer(kBinarySectionChars, '\0');
  const std::uint32_t count = platform::GetPrivateProfileSection(section, buffer.data(), kBinarySectionChars, ini.c_str());
  // A section that doesn't fit is reported as the buffer size less 2, here 2046, so a count above
  // 2045 means a cut-off list and nothing is extracted. A count of 0 is an empty or absent
  // section.
  if (count < 1 || count > kBinarySectionChars - 3) return;
  std::string line;
  // Goes one step past the count with a made-up NUL, so the last line is handled even without its
  // own end. For "a.sys=1" and its NUL the count is 8: step 7 extracts a.sys, and step 8 meets an
  // empty line, which has no "=" and is passed over.
  for (std::uint32_t i = 0; i <= count; ++i) {
    const char c = i < count ? buffer[i] : '\0';
    if (c != '\0' && c != '\n') {
      line += c;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) {
      const std::string key = line.substr(0, equals);
      if (IsPlainBinaryKey(key)) {
        // Not fatal here; the tool reports a listed file that is not there.
        const std::uint32_t result = ExtractBinaryToFile(session, "Binary", "Name", key, folder + "\\" + key);
        if (result != platform::kErrorSuccess) {
          sysutil::WriteTraceLog("ExtractBinaryTablePathsFiles: '%s' not extracted: %08X", key.c_str(), result);
        }
      } else {
        sysutil::WriteTraceLog("ExtractBinaryTablePathsFiles: '%s' is no plain file name, not extracted", key.c_str());
      }
    }
    line.clear();
  }
}

}  // namespace custom_actions
