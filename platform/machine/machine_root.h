// The machine root: the one directory that holds every Windows-side state of
// the simulated machine (drive tree, machine database, sockets and locks).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/process/unique_fd.h"

namespace platform {

// A machine root, or one of its own folders, that is a link or belongs to
// another user: nothing of the machine is kept there.
class MachineRootError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class MachineRoot {
 public:
  // The environment variable that names the root of this process's machine.
  static constexpr const char* kEnvironmentVariable = "DUNE9X_ROOT";

  explicit MachineRoot(std::filesystem::path directory);

  // The root named by DUNE9X_ROOT, or the default root when it is unset.
  // Throws std::runtime_error for a relative DUNE9X_ROOT.
  static MachineRoot current();

  // $XDG_DATA_HOME/dune9x/machine, else $HOME/.local/share/dune9x/machine,
  // the home taken from the user database when HOME is unset (never a
  // shared folder such as /tmp). Throws MachineRootError for a user without one.
  static std::filesystem::path default_directory();

  const std::filesystem::path& directory() const { return directory_; }
  std::filesystem::path drive_c() const { return directory_ / "drive_c"; }
  std::filesystem::path machine_db() const { return directory_ / "machine.db"; }
  std::filesystem::path run_dir() const { return directory_ / "run"; }

  // A short stable token for this root, used to derive names of objects that
  // live outside it (POSIX shared memory), so two roots never share objects.
  std::string id() const;

  // Readies a machine its set-up made (create_machine): makes run/ when it
  // is missing and sweeps named kernel objects no process holds any more.
  // Throws MachineRootError naming the root when the root is not there or
  // has no drive_c/ or machine.db (a removed machine is never made again),
  // and when the root, run/ or drive_c/ is a link or another user's:
  // nothing is made or changed through them.
  void prepare() const;

  // The root's run/ folder, opened without following links and made when the
  // root exists without it (a root is never made here). Throws
  // MachineRootError for a link or another user's folder, and when the root
  // is missing.
  UniqueFd open_run_dir() const;

 private:
  std::filesystem::path directory_;
};

}  // namespace platform
