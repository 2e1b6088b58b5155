// Locating and preparing the machine root.
#include "platform/machine/machine_root.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/sync/named_store.h"

namespace platform {

namespace fs = std::filesystem;

MachineRoot::MachineRoot(fs::path directory) : directory_(fs::absolute(directory).lexically_normal()) {
  // "/a/b/" and "/a/b" must give one root and one id.
  if (directory_.has_parent_path() && directory_.filename().empty()) directory_ = directory_.parent_path();
}

MachineRoot MachineRoot::current() {
  const char* value = std::getenv(kEnvironmentVariable);
  if (value == nullptr || *value == '\0') return MachineRoot(default_directory());
  fs::path directory(value);
  if (!directory.is_absolute()) {
    throw std::runtime_error(std::string(kEnvironmentVariable) + " must be an absolute path, not '" + value + "'");
  }
  return MachineRoot(directory);
}

fs::path MachineRoot::default_directory() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    return fs::path(xdg) / "dune9x" / "machine";
  }
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr && *home != '\0' ? home : "/tmp") / ".local" / "share" / "dune9x" / "machine";
}

std::string MachineRoot::id() const {
  // FNV-1a over the normalised path: stable across processes and runs.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : directory_.native()) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

void MachineRoot::prepare() const {
  for (const fs::path& dir : {directory_, drive_c(), run_dir()}) {
    fs::create_directories(dir);
    // Owner and group only: the root's files are shared by the package's
    // processes, never by every user.
    ::chmod(dir.c_str(), 0750);
  }
  // Kernel objects whose holders all died, of this root or of roots deleted
  // since, would stay in shared memory for ever. Once a process: a program
  // prepares its root many times over.
  sync_detail::sweep_stale_named_objects_once();
}

}  // namespace platform
