// The emitter stand-in: appends one whole line per call to the application's
// log file under the machine root. Each line is one write() on a descriptor
// opened with O_APPEND, so lines from many threads and processes never mix,
// and every field is escaped, so one line of the file is one logged line.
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
#include <optional>
#include <string>

#include "framework/diagnostics/diag_config_file.h"
#include "framework/diagnostics/diag_paths.h"
#include "framework/diagnostics/emitter_abi.h"
#include "framework/diagnostics/log_line_format.h"
#include "platform/files/folder_walk.h"

namespace {

namespace diag = framework::diagnostics;

// Log folders are the owner's and the group's, whatever the umask.
constexpr mode_t kFolderMode = 0750;
constexpr mode_t kFileMode = 0640;

// A name used as one path component: separators and a leading dot defused.
std::string PathComponent(const std::string& text) {
  std::string name = text.empty() ? "_" : text;
  for (char& c : name) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  if (name[0] == '.') name[0] = '_';
  return name;
}

// Owns one file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The folder `name` inside `parent`, made when missing; never through a link.
Fd OpenFolder(int parent, const std::string& name) {
  if (::mkdirat(parent, name.c_str(), kFolderMode) != 0 && errno != EEXIST) return Fd();
  return Fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// logs/<company>/<application>.log below the server's folder, opened for
// appending; -1 when any part of the way is a link or cannot be made.
int OpenLog(const platform::MachineRoot& root, const std::string& company, const std::string& application) {
  // The root by the one opener: no link as the root, one on the way to it
  // only where the link rule follows it.
  platform::FolderWalk walk;
  walk.last_may_be_link = false;
  const Fd root_folder(platform::open_folder(AT_FDCWD, root.directory(), walk).fd.release());
  if (root_folder.get() < 0) return -1;
  const Fd server = OpenFolder(root_folder.get(), diag::DiagDirectory(root).filename().string());
  if (server.get() < 0) return -1;
  const Fd logs = OpenFolder(server.get(), "logs");
  if (logs.get() < 0) return -1;
  const Fd company_folder = OpenFolder(logs.get(), PathComponent(company));
  if (company_folder.get() < 0) return -1;
  const std::string file = PathComponent(application) + ".log";
  return ::openat(company_folder.get(), file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                  kFileMode);
}

// The application of a source "<application>.<feature>": the longest
// configured application name the source begins with, since either name may
// hold dots; without one, the text before the first dot.
std::string ApplicationOf(const platform::MachineRoot& root, const std::string& source) {
  std::string best;
  if (const std::optional<diag::DiagConfig> config = diag::DiagConfig::Load(diag::DiagConfigPath(root))) {
    for (const auto& entry : config->applications) {
      const std::string& name = entry.first;
      if (name.size() > best.size() && source.size() > name.size() && source.compare(0, name.size(), name) == 0 &&
          source[name.size()] == '.') {
        best = name;
      }
    }
  }
  return best.empty() ? source.substr(0, source.find('.')) : best;
}

// Open log files of this process, by machine root, company and source;
// closed when the library unloads.
class LogFiles {
 public:
  ~LogFiles() {
    for (const auto& entry : by_source_) ::close(entry.second);
  }

  int Descriptor(const std::string& company, const std::string& source) {
    const platform::MachineRoot root = platform::MachineRoot::current();
    const std::string key = root.directory().string() + '\n' + company + '\n' + source;
    std::lock_guard lock(mutex_);
    if (const auto it = by_source_.find(key); it != by_source_.end()) return it->second;
    const int fd = OpenLog(root, company, ApplicationOf(root, source));
    if (fd >= 0) by_source_.emplace(key, fd);
    return fd;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> by_source_;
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
    const int fd = Files().Descriptor(company ? company : "", source ? source : "");
    if (fd < 0) return;

    std::string line;
    line.reserve(128);
    diag::AppendEscapedField(line, timestamp ? timestamp : "");
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "\t%" PRIu32 "\t%" PRIu32 "\t%" PRIu32 "\t", level, processId, threadId);
    line += numbers;
    diag::AppendEscapedField(line, source ? source : "");
    line += '\t';
    diag::AppendEscapedField(line, message ? message : "");
    line += '\n';
    WriteWhole(fd, line);
  } catch (...) {
    // Logging is best effort and never throws into the caller.
  }
}

// Checked at compile time against the entry type the core looks up.
[[maybe_unused]] static constexpr framework::diagnostics::EmitFunction kEmitMatchesAbi = &Emit;
