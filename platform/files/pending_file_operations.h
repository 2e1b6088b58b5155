// File operations left for the machine's next restart (MoveFileEx with
// MOVEFILE_DELAY_UNTIL_REBOOT): kept where Windows keeps them, in the
// REG_MULTI_SZ value PendingFileRenameOperations of HKLM
// "SYSTEM\CurrentControlSet\Control\Session Manager", as pairs of "\??\"
// paths: a source and a target, "" to delete the source, or "!" and the
// target to replace one that exists. A restart of the simulated machine
// (tests, tools) calls apply_pending_file_operations().
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/win_error.h"

namespace platform {

struct PendingFileOperation {
  std::string source;  // "C:\..."
  std::string target;  // "C:\...", empty: delete the source
  bool replace_existing = false;
};

// Appends one operation. The paths are checked and normalised; the source
// need not exist yet. Several processes may add at once.
Win32Error add_pending_file_operation(std::string_view source, std::string_view target, bool replace_existing);

// Leaves the folder (a Windows path) to the next start with everything in
// it: each file and link, then each folder after what is in it. Nothing
// there is nothing to leave.
Win32Error leave_tree_to_next_start(std::string_view windows_folder);

// The machine's list, in order.
std::vector<PendingFileOperation> pending_file_operations();

// Takes these operations off the list (each once): what a run that rolled
// back had left for the next start.
Win32Error forget_pending_file_operations(const std::vector<PendingFileOperation>& operations);

// What the system does at start: every operation in order (a deletion of a
// folder removes it only when empty; a move onto an existing target without
// replace_existing is skipped), then the list is emptied. Returns the
// operations that could not be carried out.
std::vector<PendingFileOperation> apply_pending_file_operations();

}  // namespace platform
