// The machine's known folders (the shell's CSIDL folders, the temp folder and
// "C:\Log\") as the running program sees them.
//
// The simulated machine is 64-bit Windows. A program declared x86
// (platform::process_bitness()) is given the 32-bit forms where Windows gives
// them to a 32-bit program: Program Files and Common Files become their
// "(x86)" folders. The system folder's name stays "C:\Windows\System32" for
// both, as Windows reports it; wow64_redirect() applies the file-system
// redirection a 32-bit program gets when it opens files there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/bitness.h"
#include "platform/files/path_mapping.h"
#include "platform/machine/machine_root.h"

namespace platform {

enum class KnownFolder {
  Windows,                // CSIDL_WINDOWS 0x24: C:\Windows
  System,                 // CSIDL_SYSTEM 0x25: C:\Windows\System32
  SystemX86,              // CSIDL_SYSTEMX86 0x29: C:\Windows\SysWOW64
  ProgramFiles,           // CSIDL_PROGRAM_FILES 0x26
  ProgramFilesX86,        // CSIDL_PROGRAM_FILESX86 0x2a: C:\Program Files (x86)
  ProgramFilesCommon,     // CSIDL_PROGRAM_FILES_COMMON 0x2b
  ProgramFilesCommonX86,  // CSIDL_PROGRAM_FILES_COMMONX86 0x2c
  CommonAppData,          // CSIDL_COMMON_APPDATA 0x23: C:\ProgramData
  CommonDocuments,        // CSIDL_COMMON_DOCUMENTS 0x2e: C:\Users\Public\Documents
  LocalAppData,           // CSIDL_LOCAL_APPDATA 0x1c: C:\Users\<user>\AppData\Local
  Temp,                   // GetTempPath: C:\Users\<user>\AppData\Local\Temp\ (trailing "\")
  Log,                    // the package's log folder "C:\Log\" (trailing "\")
};

// The CSIDL numbers the package asks for.
inline constexpr int kCsidlLocalAppData = 0x1c;
inline constexpr int kCsidlCommonAppData = 0x23;
inline constexpr int kCsidlWindows = 0x24;
inline constexpr int kCsidlSystem = 0x25;
inline constexpr int kCsidlProgramFiles = 0x26;
inline constexpr int kCsidlSystemX86 = 0x29;
inline constexpr int kCsidlProgramFilesX86 = 0x2a;
inline constexpr int kCsidlProgramFilesCommon = 0x2b;
inline constexpr int kCsidlProgramFilesCommonX86 = 0x2c;
inline constexpr int kCsidlCommonDocuments = 0x2e;
// Flag bits callers may OR into a CSIDL (CSIDL_FLAG_CREATE and friends).
inline constexpr int kCsidlFlagMask = 0xFF00;

// The folder a CSIDL names (flag bits ignored); nullopt for any other number.
std::optional<KnownFolder> known_folder_from_csidl(int csidl);

// The CSIDL of a folder; nullopt for Temp and Log, which have none.
std::optional<int> csidl_of(KnownFolder folder);

// The Windows path of a folder for a program of the given bitness. CSIDL
// folders come without a trailing backslash, as the shell gives them; Temp and
// Log end in one, as GetTempPath and the package's log paths do.
std::string known_folder_path(KnownFolder folder, Bitness bitness = process_bitness());

// SHGetFolderPath's answer for a CSIDL number, or nullopt ("no path") for a
// number the machine does not know.
std::optional<std::string> known_folder_path_from_csidl(int csidl, Bitness bitness = process_bitness());

// The folder's host path under the machine root (not created).
MappedPath known_folder_host_path(KnownFolder folder, const MachineRoot& root,
                                  Bitness bitness = process_bitness());

// Creates the folder (and its parents) on the host.
Win32Error create_known_folder(KnownFolder folder, const MachineRoot& root, Bitness bitness = process_bitness());

// The Windows user name of this process: USERNAME when set, else the login
// name of the process's user.
std::string current_user_name();

// The path a program of the given bitness really opens. For x86, a path in
// the system folder goes to SysWOW64 (except the subfolders Windows exempts)
// and one in "C:\Windows\Sysnative" goes to the real system folder; other
// paths, and every path of an x64 program, come back normalised only. A
// malformed path comes back unchanged, for the mapping to refuse.
std::string wow64_redirect(std::string_view windows_path, Bitness bitness = process_bitness());

}  // namespace platform
