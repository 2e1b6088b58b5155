// The installation's shared lock file in the root's run folder.
#include "platform/installer/installation_processes.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <filesystem>

#include "platform/machine/machine_root.h"

namespace platform {

namespace {

UniqueFd open_lock_file() {
  const MachineRoot root = MachineRoot::current();
  const std::filesystem::path run = root.run_dir();
  try {
    root.open_run_dir();  // run/ of the root as it stands, never the root itself
  } catch (const MachineRootError&) {
    return UniqueFd();
  }
  return UniqueFd(::open((run / "installation.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660));
}

bool lock(int fd, int operation) {
  int rc = 0;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// Beside the shared hold, a read lock of the whole file that others can
// look at without taking it (flock offers no such look).
bool mark_held(int fd) {
  struct flock region {};
  region.l_type = F_RDLCK;
  region.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &region) == 0;
}

}  // namespace

UniqueFd hold_installation_share() {
  UniqueFd file = open_lock_file();
  if (!file.valid() || !lock(file.get(), LOCK_SH)) return UniqueFd();
  mark_held(file.get());
  return file;
}

UniqueFd claim_installation_share() {
  UniqueFd file = open_lock_file();
  // Alone, it is ours; a shared hold stays for the run.
  if (!file.valid() || !lock(file.get(), LOCK_EX | LOCK_NB) || !lock(file.get(), LOCK_SH)) return UniqueFd();
  mark_held(file.get());
  return file;
}

bool installation_in_progress() {
  const MachineRoot root = MachineRoot::current();
  const UniqueFd file(::open((root.run_dir() / "installation.lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) return false;
  struct flock region {};
  region.l_type = F_WRLCK;
  region.l_whence = SEEK_SET;
  return ::fcntl(file.get(), F_OFD_GETLK, &region) == 0 && region.l_type != F_UNLCK;
}

}  // namespace platform
