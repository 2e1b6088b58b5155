// Dump files for texts too large for a log line.
#include "common/logging/dump_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "common/util/windows_folders.h"

namespace common {
namespace {

constexpr int kMaxCollisionSuffix = 999;

// Creates the file only if it does not exist yet; -1 with errno otherwise.
int CreateNew(const std::string& windows_name) {
  const std::optional<std::filesystem::path> host = folders::HostPath(windows_name);
  if (!host) {
    errno = ENOENT;
    return -1;
  }
  return ::open(host->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

std::string WithSuffix(const std::string& name, int suffix) {
  const std::size_t dot = name.find_last_of('.');
  const std::size_t separator = name.find_last_of('\\');
  const bool has_extension = dot != std::string::npos && (separator == std::string::npos || dot > separator);
  const std::string stem = has_extension ? name.substr(0, dot) : name;
  const std::string extension = has_extension ? name.substr(dot) : "";
  return stem + "~" + std::to_string(suffix) + extension;
}

void WriteAll(int fd, const char* text) {
  std::size_t length = std::strlen(text);
  while (length > 0) {
    const ssize_t n = ::write(fd, text, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string DumpNamePart(const char* text) {
  std::string part = text ? text : "";
  for (char& c : part) {
    if (c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  return part;
}

std::string WriteDumpFile(const std::string& name, const char* text) {
  std::string written = name;
  int fd = CreateNew(written);
  for (int suffix = 1; fd < 0 && errno == EEXIST && suffix <= kMaxCollisionSuffix; ++suffix) {
    written = WithSuffix(name, suffix);
    fd = CreateNew(written);
  }
  if (fd < 0) return name;
  WriteAll(fd, text);
  ::close(fd);
  return written;
}

}  // namespace common
