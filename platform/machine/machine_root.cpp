// Locating and preparing the machine root.
#include "platform/machine/machine_root.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/machine/machine_creation.h"
#include "platform/machine/root_handle.h"
#include "platform/machine/root_sharing.h"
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

namespace {

// HOME, else this user's home in the user database. Without a home there is
// no default root: a shared folder such as /tmp is one another user can
// make first.
fs::path home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return home;
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int rc;
  while ((rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (std::size_t{1} << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') return found->pw_dir;
  throw MachineRootError("no home folder for user " + std::to_string(::geteuid()) +
                         " in the user database and HOME is unset: set DUNE9X_ROOT to the machine root");
}

// `name` under `parent` opened as a folder of this user's own, made (owner
// only) when `create`. A link is never followed, and a folder of another
// user is refused: the machine's database, locks and sockets go nowhere
// another user can move, read or replace. The folder is left with `mode`.
UniqueFd own_folder(int parent, const fs::path& name, const fs::path& shown, bool create, mode_t mode) {
  if (create && ::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    throw MachineRootError("cannot make the machine root's folder " + shown.string() + ": " + std::strerror(errno));
  }
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    const int error = errno;
    struct stat st{};
    if ((error == ELOOP || error == ENOTDIR) && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      throw MachineRootError("the machine root's folder " + shown.string() + " is a link: refused");
    }
    if (error == ENOTDIR) throw MachineRootError("the machine root's folder " + shown.string() + " is not a folder");
    throw MachineRootError("cannot open the machine root's folder " + shown.string() + ": " + std::strerror(error));
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) {
    throw MachineRootError("cannot look at the machine root's folder " + shown.string() + ": " + std::strerror(errno));
  }
  if (st.st_uid != ::geteuid()) {
    throw MachineRootError("the machine root's folder " + shown.string() + " belongs to user " +
                           std::to_string(st.st_uid) + ", not to this user (" + std::to_string(::geteuid()) +
                           "): refused");
  }
  if ((st.st_mode & 07777) != mode) ::fchmod(fd.get(), mode);
  return fd;
}

// The root folder's own mode: the owner's alone, unless its owner opened it
// to the group (group-writable), which keeps that and never more.
mode_t root_mode(int parent, const fs::path& name) {
  struct stat st{};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IWGRP) != 0)
    return 0770;
  return 0700;
}

// The folders inside a root: the owner's alone, readable by the group of a
// root shared with it.
mode_t inner_mode(int root) {
  struct stat st{};
  return ::fstat(root, &st) == 0 && (st.st_mode & S_IWGRP) != 0 ? 0750 : 0700;
}

constexpr const char* kMadeBySetUp =
    ": refused (a machine is made only by its set-up: scripts/package.sh, scripts/main-job.sh or dune9x-machine-setup)";

}  // namespace

fs::path MachineRoot::default_directory() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    return fs::path(xdg) / "dune9x" / "machine";
  }
  return home_folder() / ".local" / "share" / "dune9x" / "machine";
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

void create_machine(const MachineRoot& machine) {
  // The folders above the root are the user's own choice (DUNE9X_ROOT, the home).
  const fs::path& directory = machine.directory();
  std::error_code ignored;
  if (directory.has_parent_path()) fs::create_directories(directory.parent_path(), ignored);
  const UniqueFd root = own_folder(AT_FDCWD, directory, directory, true, root_mode(AT_FDCWD, directory));
  own_folder(root.get(), "drive_c", machine.drive_c(), true, inner_mode(root.get()));
  own_folder(root.get(), "run", machine.run_dir(), true, inner_mode(root.get()));
  // The database last: a root is a machine once it is there.
  machine_detail::make_machine_db(machine);
  sync_detail::sweep_stale_named_objects_once(machine);
}

void MachineRoot::prepare() const {
  // Only a set-up makes a machine: a root that is not there (never made, or
  // removed while a program of it ran) is refused, never made again.
  struct stat st{};
  if (::lstat(directory_.c_str(), &st) != 0 && errno == ENOENT) {
    throw MachineRootError("the machine root " + directory_.string() + " does not exist" + kMadeBySetUp);
  }
  const UniqueFd root = own_folder(AT_FDCWD, directory_, directory_, false, root_mode(AT_FDCWD, directory_));
  for (const char* part : {"drive_c", "machine.db"}) {
    if (::fstatat(root.get(), part, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
      throw MachineRootError("the machine root " + directory_.string() + " has no " + part +
                             ", so it is not a whole machine" + kMadeBySetUp);
    }
  }
  own_folder(root.get(), "drive_c", drive_c(), false, inner_mode(root.get()));
  own_folder(root.get(), "run", run_dir(), true, inner_mode(root.get()));
  // Kernel objects whose holders all died, of this root or of roots deleted
  // since, would stay in shared memory for ever. Once a process: a program
  // prepares its root many times over.
  sync_detail::sweep_stale_named_objects_once(*this);
}

UniqueFd MachineRoot::open_run_dir() const {
  const UniqueFd root = open_root_directory(*this);
  return own_folder(root.get(), "run", run_dir(), true, inner_mode(root.get()));
}

UniqueFd open_root_directory(const MachineRoot& root) {
  const fs::path& directory = root.directory();
  return own_folder(AT_FDCWD, directory, directory, false, root_mode(AT_FDCWD, directory));
}

bool root_shared_with_group(const MachineRoot& root) {
  struct stat st{};
  return ::lstat(root.directory().c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IWGRP) != 0;
}

}  // namespace platform
