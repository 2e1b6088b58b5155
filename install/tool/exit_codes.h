// The installer tool's exit codes, which the custom actions read.
#pragma once

#include <cstdint>

namespace installer {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitRestartNeeded = 1;
inline constexpr int kExitNotEnoughParameters = -2;
inline constexpr int kExitTooManyParameters = -3;
inline constexpr int kExitNoDifxLibrary = -4;
// An unknown action, or the removal of old devices threw during an uninstall.
inline constexpr int kExitUnrecognizedAction = -5;
// Install: the INF file does not exist (ERROR_BAD_ENVIRONMENT).
inline constexpr int kExitInfMissing = 10;
// The INF names no valid model code (ERROR_INVALID_DATA): nothing is done,
// since every folder, service and count is named after it.
inline constexpr int kExitInvalidModel = 13;
// Install: a listed file could not be installed or registered
// (ERROR_INSTALL_FAILURE); what the run added is taken back.
inline constexpr int kExitListedFilesFailed = 1603;
// Install: the disk has no room for the listed files (ERROR_DISK_FULL);
// nothing is done.
inline constexpr int kExitDiskFull = 112;
// Uninstall: a folder the removal would change is read-only or refused
// (ERROR_WRITE_PROTECT); nothing is removed, and the run's record names it.
inline constexpr int kExitFolderUnchangeable = 19;
// Any other code: the DIFx install's or uninstall's failure result.

// DIFx results the flows tell apart.
inline constexpr std::uint32_t kDifxNoSuchDevinst = 0xE000020B;
inline constexpr std::uint32_t kDifxNotInStore = 0xE0000302;
inline constexpr std::uint32_t kDifxEntryMissing = 0xE0000303;

}  // namespace installer
