// Dump files for texts too large for a log line.
#include "common/logging/dump_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/util/format.h"
#include "common/util/windows_folders.h"
#include "platform/text/utf.h"

namespace common {
namespace {

constexpr int kMaxCollisionSuffix = 999;
// Room kept for "~999".
constexpr std::size_t kSuffixRoom = 4;
// An extension longer than this is no extension a reader would look for.
constexpr std::size_t kMaxExtensionBytes = 16;

bool IsRefusedInNames(unsigned char c) {
  return c < 0x20 || c == 0x7F || std::strchr("\\/:*?\"<>|", c) != nullptr;
}

// The longest prefix of `text` of at most `bytes` bytes that ends on a
// character boundary.
std::string CutUtf8(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string WithSuffix(const std::string& name, int suffix) {
  const std::size_t dot = name.find_last_of('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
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
  const std::string raw = text ? text : "";
  std::string part;
  part.reserve(raw.size());
  for (std::size_t pos = 0; pos < raw.size();) {
    const std::size_t start = pos;
    const std::optional<char32_t> c = platform::decode_utf8(raw, pos);
    if (!c) {
      part += '_';
      pos = start + 1;
    } else if (*c < 0x80 && IsRefusedInNames(static_cast<unsigned char>(*c))) {
      part += '_';
    } else {
      part.append(raw, start, pos - start);
    }
  }
  return part;
}

std::string DumpFileName(const std::string& time, int number, const char* feature, const char* tag,
                         const char* extension) {
  std::string head;
  FormatStringC(head, "%s-%04d-", time.c_str(), number);
  std::string feature_part = DumpNamePart(feature);
  std::string tag_part = DumpNamePart(tag);
  std::string extension_part = CutUtf8(DumpNamePart(extension), kMaxExtensionBytes);
  // Windows drops trailing dots and blanks of a name: keep them visible.
  while (!extension_part.empty() && (extension_part.back() == '.' || extension_part.back() == ' ')) {
    extension_part.back() = '_';
  }
  const std::size_t fixed = head.size() + 1 + 1 + extension_part.size() + kSuffixRoom;
  const std::size_t room = fixed < kMaxDumpNameBytes ? kMaxDumpNameBytes - fixed : 0;
  if (feature_part.size() + tag_part.size() > room) {
    // The tag gives way first; of two long parts each keeps half the room.
    const std::size_t feature_room = std::min(feature_part.size(), room - std::min(tag_part.size(), room / 2));
    feature_part = CutUtf8(feature_part, feature_room);
    tag_part = CutUtf8(tag_part, room - feature_part.size());
  }
  return head + feature_part + "-" + tag_part + "." + extension_part;
}

std::optional<std::string> WriteDumpFile(const std::string& folder, const std::string& name, const char* text) {
  if (!text || !folders::HostPath(folder)) return std::nullopt;
  std::string candidate = name;
  for (int suffix = 1;; ++suffix) {
    // A name that cannot be mapped (a link leading out of the root) is taken.
    if (const std::optional<std::filesystem::path> host = folders::HostPath(folder + candidate)) {
      const int fd = ::open(host->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        WriteAll(fd, text);
        ::close(fd);
        return folder + candidate;
      }
      if (errno != EEXIST) return std::nullopt;
    }
    if (suffix > kMaxCollisionSuffix) return std::nullopt;
    candidate = WithSuffix(name, suffix);
  }
}

}  // namespace common
