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

#include "platform/files/folder_walk.h"
#include "platform/machine/machine_creation.h"
#include "platform/machine/root_handle.h"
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

// `name` under `parent` (a path walked by the one opener: a link on the way
// only where the link rule allows) opened as a folder of this user's own,
// made (owner only) when `create`. The folder itself is never a link, and a
// folder of another user is refused: the machine's database, locks and
// sockets go nowhere another user can move, read or replace. A root is its
// owner's alone: one its owner made writable by other users (its group
// among them) may hold what they planted, so it is refused, never used; a
// folder merely readable by others is closed to them again (0700).
UniqueFd own_folder(int parent, const fs::path& name, const fs::path& shown, bool create) {
  FolderWalk walk;
  walk.make = create;
  walk.mode = 0700;
  walk.last_may_be_link = false;
  WalkedFolder walked = open_folder(parent, name, walk);
  if (!walked.fd.valid()) throw MachineRootError(walked.refusal.said("the machine root's folder", shown));
  UniqueFd fd = std::move(walked.fd);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) {
    throw MachineRootError("cannot look at the machine root's folder " + shown.string() + ": " + std::strerror(errno));
  }
  if (st.st_uid != ::geteuid()) {
    throw MachineRootError("the machine root's folder " + shown.string() + " belongs to user " +
                           std::to_string(st.st_uid) + ", not to this user (" + std::to_string(::geteuid()) +
                           "): refused");
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    throw MachineRootError("the machine root's folder " + shown.string() + " is writable by other users (mode " +
                           mode + "): refused; a machine root is its owner's alone (chmod 700 " + shown.string() +
                           ")");
  }
  if ((st.st_mode & 07777) != 0700) ::fchmod(fd.get(), 0700);
  return fd;
}

// The folder that holds the root, walked by the one opener (made when
// `create`: the folders above the root are the user's own choice).
UniqueFd root_parent(const fs::path& directory, bool create) {
  FolderWalk walk;
  walk.make = create;
  WalkedFolder walked = open_folder(AT_FDCWD, directory.parent_path(), walk);
  if (!walked.fd.valid()) throw MachineRootError(walked.refusal.said("the machine root", directory));
  return std::move(walked.fd);
}

// The root itself.
UniqueFd root_folder(const fs::path& directory, bool create) {
  if (!directory.has_parent_path() || directory == directory.root_path()) {
    throw MachineRootError("the machine root " + directory.string() + " cannot be the file system's root");
  }
  const UniqueFd parent = root_parent(directory, create);
  return own_folder(parent.get(), directory.filename(), directory, create);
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
  const UniqueFd root = root_folder(machine.directory(), true);
  own_folder(root.get(), "drive_c", machine.drive_c(), true);
  own_folder(root.get(), "run", machine.run_dir(), true);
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
  const UniqueFd root = root_folder(directory_, false);
  for (const char* part : {"drive_c", "machine.db"}) {
    if (::fstatat(root.get(), part, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
      throw MachineRootError("the machine root " + directory_.string() + " has no " + part +
                             ", so it is not a whole machine" + kMadeBySetUp);
    }
  }
  own_folder(root.get(), "drive_c", drive_c(), false);
  own_folder(root.get(), "run", run_dir(), true);
  // Kernel objects whose holders all died, of this root or of roots deleted
  // since, would stay in shared memory for ever. Once a process: a program
  // prepares its root many times over.
  sync_detail::sweep_stale_named_objects_once(*this);
}

UniqueFd MachineRoot::open_run_dir() const {
  const UniqueFd root = open_root_directory(*this);
  return own_folder(root.get(), "run", run_dir(), true);
}

UniqueFd open_root_directory(const MachineRoot& root) {
  return root_folder(root.directory(), false);
}

}  // namespace platform
