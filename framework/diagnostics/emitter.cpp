// The emitter stand-in: appends one whole line per call to the application's
// log file under the machine root. Each line is one write() on a descriptor
// opened with O_APPEND, so lines from many threads and processes never mix.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "framework/diagnostics/diag_paths.h"
#include "framework/diagnostics/emitter_abi.h"

namespace {

// A name used as one path component: separators and a leading dot defused.
std::string PathComponent(const char* text) {
  std::string name = (text && *text) ? text : "_";
  for (char& c : name) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  if (name[0] == '.') name[0] = '_';
  return name;
}

// Line breaks and tabs inside a text would split or shift a line.
void AppendField(std::string& line, const char* text) {
  if (!text) return;
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      case '\t': line += "\\t"; break;
      default: line += *p;
    }
  }
}

// Open log files of this process, by path; closed when the library unloads.
class LogFiles {
 public:
  ~LogFiles() {
    for (const auto& entry : files_) ::close(entry.second);
  }

  int Descriptor(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    const auto it = files_.find(path.string());
    if (it != files_.end()) return it->second;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0) return -1;
    files_.emplace(path.string(), fd);
    return fd;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> files_;
};

LogFiles& Files() {
  static LogFiles files;
  return files;
}

void WriteWhole(int fd, const std::string& line) {
  // One write for the whole line; a short write (full disk) is not retried,
  // since a second write could land between another writer's lines.
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void Emit(const char* company, std::uint32_t level,
                                                            std::uint32_t processId, std::uint32_t threadId,
                                                            const char* timestamp, const char* source,
                                                            const char* message) {
  try {
    const std::string source_text = source ? source : "";
    const std::string application = source_text.substr(0, source_text.find('.'));
    const std::filesystem::path path = framework::diagnostics::DiagLogPath(
        platform::MachineRoot::current(), PathComponent(company), PathComponent(application.c_str()));
    const int fd = Files().Descriptor(path);
    if (fd < 0) return;

    std::string line;
    line.reserve(128);
    AppendField(line, timestamp);
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "\t%" PRIu32 "\t%" PRIu32 "\t%" PRIu32 "\t", level, processId, threadId);
    line += numbers;
    AppendField(line, source);
    line += '\t';
    AppendField(line, message);
    line += '\n';
    WriteWhole(fd, line);
  } catch (...) {
    // Logging is best effort and never throws into the caller.
  }
}

// Checked at compile time against the entry type the core looks up.
[[maybe_unused]] static constexpr framework::diagnostics::EmitFunction kEmitMatchesAbi = &Emit;
