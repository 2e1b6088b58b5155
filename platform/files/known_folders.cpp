// Known folder paths per bitness, CSIDL lookup and WOW64 file redirection.
#include "platform/files/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "platform/text/case_fold.h"

namespace platform {

namespace {

struct CsidlEntry {
  int csidl;
  KnownFolder folder;
};

// Searched in both directions, with the first match winning, so a number or a folder listed twice
// would hide its later entry. Temp and Log have no row, and csidl_of returns nullopt for them.
constexpr std::array<CsidlEntry, 10> kCsidlTable{{
    {kCsidlLocalAppData, KnownFolder::LocalAppData},
    {kCsidlCommonAppData, KnownFolder::CommonAppData},
    {kCsidlWindows, KnownFolder::Windows},
    {kCsidlSystem, KnownFolder::System},
    {kCsidlProgramFiles, KnownFolder::ProgramFiles},
    {kCsidlSystemX86, KnownFolder::SystemX86},
    {kCsidlProgramFilesX86, KnownFolder::ProgramFilesX86},
    {kCsidlProgramFilesCommon, KnownFolder::ProgramFilesCommon},
    {kCsidlProgramFilesCommonX86, KnownFolder::ProgramFilesCommonX86},
    {kCsidlCommonDocuments, KnownFolder::CommonDocuments},
}};

// These paths carry no trailing backslash, because below and wow64_redirect supply the separator
// themselves.
constexpr const char* kWindowsFolder = "C:\\Windows";
constexpr const char* kSystemFolder = "C:\\Windows\\System32";
constexpr const char* kSystemX86Folder = "C:\\Windows\\SysWOW64";
constexpr const char* kProgramFiles = "C:\\Program Files";
constexpr const char* kProgramFilesX86 = "C:\\Program Files (x86)";

// Subfolders of System32 that a 32-bit program still sees unredirected.
constexpr std::array<const char*, 6> kRedirectionExempt{
    "catroot", "catroot2", "driverstore", "drivers\\etc", "logfiles", "spool"};

std::string user_profile() { return "C:\\Users\\" + current_user_name(); }

// The part of `path` after `folder` + "\" (or "" when equal), if it lies there.
std::optional<std::string_view> below(std::string_view path, std::string_view folder) {
  // The result is a view into path, so the caller's string must outlive it.
  if (path.size() < folder.size() || !iequals(path.substr(0, folder.size()), folder)) return std::nullopt;
  if (path.size() == folder.size()) return std::string_view{};
  // Only whole components match: "C:\Windows\System32x" does not lie below "C:\Windows\System32".
  if (path[folder.size()] != '\\') return std::nullopt;
  return path.substr(folder.size() + 1);
}

}  // namespace

std::optional<KnownFolder> known_folder_from_csidl(int csidl) {
  // Callers may combine flag bits with the folder number; they are cleared before the lookup.
  const int id = csidl & ~kCsidlFlagMask;
  for (const CsidlEntry& entry : kCsidlTable) {
    if (entry.csidl == id) return entry.folder;
  }
  return std::nullopt;
}

std::optional<int> csidl_of(KnownFolder folder) {
  for (const CsidlEntry& entry : kCsidlTable) {
    if (entry.folder == folder) return entry.csidl;
  }
  return std::nullopt;
}

// Bitness changes only ProgramFiles and ProgramFilesCommon. System stays System32 even for X86,
// since swapping in SysWOW64 is the work of wow64_redirect. Temp and Log end in a backslash and
// the other paths do not, which matters when a name is appended.
std::string known_folder_path(KnownFolder folder, Bitness bitness) {
  const bool x86 = bitness == Bitness::X86;
  switch (folder) {
    case KnownFolder::Windows: return kWindowsFolder;
    case KnownFolder::System: return kSystemFolder;
    case KnownFolder::SystemX86: return kSystemX86Folder;
    case KnownFolder::ProgramFiles: return x86 ? kProgramFilesX86 : kProgramFiles;
    case KnownFolder::ProgramFilesX86: return kProgramFilesX86;
    case KnownFolder::ProgramFilesCommon:
      return std::string(x86 ? kProgramFilesX86 : kProgramFiles) + "\\Common Files";
    case KnownFolder::ProgramFilesCommonX86: return std::string(kProgramFilesX86) + "\\Common Files";
    case KnownFolder::CommonAppData: return "C:\\ProgramData";
    case KnownFolder::CommonDocuments: return "C:\\Users\\Public\\Documents";
    case KnownFolder::LocalAppData: return user_profile() + "\\AppData\\Local";
    case KnownFolder::Temp: return user_profile() + "\\AppData\\Local\\Temp\\";
    case KnownFolder::Log: return "C:\\Log\\";
  }
  // Reached only by a value outside the cases above, which gives an empty path.
  return {};
}

std::optional<std::string> known_folder_path_from_csidl(int csidl, Bitness bitness) {
  std::optional<KnownFolder> folder = known_folder_from_csidl(csidl);
  if (!folder) return std::nullopt;
  return known_folder_path(*folder, bitness);
}

MappedPath known_folder_host_path(KnownFolder folder, const MachineRoot& root, Bitness bitness) {
  return map_windows_path(known_folder_path(folder, bitness), root);
}

Win32Error create_known_folder(KnownFolder folder, const MachineRoot& root, Bitness bitness) {
  return create_windows_directories(known_folder_path(folder, bitness), root);
}

// Tries USERNAME, then the password entry of the effective user, then USER, and last a fixed name.
// An empty name counts as missing at each step, so the profile path always has a user part.
std::string current_user_name() {
  if (const char* name = std::getenv("USERNAME"); name != nullptr && *name != '\0') return name;
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* result = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, so result must be tested too. The name
  // points into buffer and is copied into the returned string before buffer is freed.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
      result->pw_name != nullptr && *result->pw_name != '\0') {
    return result->pw_name;
  }
  if (const char* name = std::getenv("USER"); name != nullptr && *name != '\0') return name;
  return "User";
}

// A path that cannot be normalized comes back as given. A program that is not X86 gets the
// normalized path without redirection, even for Sysnative.
std::string wow64_redirect(std::string_view windows_path, Bitness bitness) {
  std::optional<std::string> normal = normalize_windows_path(windows_path);
  if (!normal) return std::string(windows_path);
  if (bitness != Bitness::X86) return *normal;
  // Sysnative is how a 32-bit program names the real System32. The result is returned at once,
  // because the check below would send it on to SysWOW64.
  if (std::optional<std::string_view> rest = below(*normal, "C:\\Windows\\Sysnative")) {
    return rest->empty() ? std::string(kSystemFolder) : std::string(kSystemFolder) + "\\" + std::string(*rest);
  }
  std::optional<std::string_view> rest = below(*normal, kSystemFolder);
  if (!rest) return *normal;
  for (const char* exempt : kRedirectionExempt) {
    // "drivers\etc\hosts" is exempt and stays in System32, while "drivers\a.sys" matches no exempt
    // folder and goes to SysWOW64.
    if (below(*rest, exempt)) return *normal;
  }
  // An empty rest is the System32 folder itself, which is redirected without a trailing backslash.
  return rest->empty() ? std::string(kSystemX86Folder) : std::string(kSystemX86Folder) + "\\" + std::string(*rest);
}

}  // namespace platform
