// An installation cut short: the rollback script a run keeps in the
// machine's "C:\Config.Msi" while it plays, found while no installation
// runs. The next run of the installer rolls it back (or, when it was
// committing, finishes it) before anything else; until then the machine is
// neither as it was nor as the installation would leave it, and every
// program that would use it says so, with the command that puts it right.
#pragma once

#include <optional>
#include <string>

namespace platform {

inline constexpr const char* kRollbackScriptFolder = "C:\\Config.Msi";
inline constexpr const char* kRollbackScript = "C:\\Config.Msi\\installation.rbs";
// Beside the script, while it is kept: the command that started the run.
inline constexpr const char* kRollbackCommand = "C:\\Config.Msi\\installation.command";

// Records the command that starts this run beside its rollback script (its
// folder made); false when it can't be written.
bool record_installation_command(const std::string& command);

// The line every program says on a machine whose installation was
// interrupted ("an installation was interrupted: run scripts/package.sh
// upgrade again"); nullopt while none was, or while one runs.
std::optional<std::string> interrupted_installation();

}  // namespace platform
