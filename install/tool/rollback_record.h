// What an install run of the tool changed that a rollback gives back: the
// earlier bytes of every file it replaced, the device nodes of an earlier
// installation it removed (with the driver package they were bound to),
// whether the model was installed before, and how the run ended. The record lives in the tool's folder (the
// custom actions' temporary install folder) as "<model>.RB", with one backup
// file per replaced file beside it, so the custom actions' rollback still
// finds it after the tool ended. The first install run of an installation
// starts it; later runs in the same installation keep the earliest bytes.
#pragma once

#include <string>

namespace installer {

enum class RunOutcome {
  Running,    // started and not ended: the run was killed or still runs
  Undone,     // failed and took back what it had changed
  Installed,  // succeeded
  Untouched,  // refused before it changed anything: a rollback has nothing to put back
};

class RollbackRecord {
 public:
  // The record of `model` in `folder` (Windows paths).
  RollbackRecord(std::string folder, std::string model);

  bool exists() const;
  // Starts the record unless one exists; false when it can't be written.
  bool begin(bool installed_before);
  bool installed_before() const;
  RunOutcome outcome() const;
  void set_outcome(RunOutcome outcome);
  // Why the run failed, in words for the console ("<folder>: read-only file
  // system"); "" when it did not say. Kept only in a record that exists.
  void set_cause(const std::string& cause);
  std::string cause() const;

  // Keeps the present bytes of `windows_path` before it is replaced (once
  // per path; nothing for a missing file). False when they could not be
  // kept: the file must then not be replaced.
  bool keep(const std::string& windows_path);
  // Keeps a device node before it is removed: its own rows and the store's
  // INF of the package its driver came from (empty when it had none). False
  // when they could not be kept: the node must then stay.
  bool keep_device(const std::string& instance_id, const std::string& package_inf);

  // Writes each kept file back over what is there now, then puts each kept
  // node back and binds it to its package again (its per-device HAL copy
  // and service come back with it); false when one could not be.
  bool restore() const;
  // Puts the kept nodes back alone: after a successful install, a device
  // that was there before is there after, bound to the package just
  // installed (the same store folder), as Plug and Play finds it again.
  bool restore_devices() const;

  // Removes the records and backups of every model from `folder`: a new
  // installation starts without an earlier one's.
  static void clear_all(const std::string& folder);

 private:
  std::string record_path() const;
  std::string folder_;
  std::string model_;
};

}  // namespace installer
