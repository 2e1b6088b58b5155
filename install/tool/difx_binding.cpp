// Loading the DIFx library and the guarded calls into it.
#include "install/tool/difx_binding.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "install/sysutil/trace_log.h"
#include "platform/base/bitness.h"
#include "platform/files/known_folders.h"
#include "platform/files/path_mapping.h"

namespace installer {

namespace {

using sysutil::WriteTraceLog;

// Owned by the installation (or the system) and changeable by no one else.
bool OwnedAndClosed(const struct stat& info) {
  // The mask takes the group and other write bits: mode 0755 leaves 0 and passes, 0775 leaves 0020
  // and fails. Root counts as an owner beside the tool's own effective user.
  return (info.st_uid == ::geteuid() || info.st_uid == 0) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool SafeToLoad(const std::string& path) {
  const platform::MappedPath file = platform::map_windows_path(path);
  if (!file) return false;
  struct stat info;
  // lstat looks at the entry itself, so a link shows up as a link and fails S_ISREG below instead
  // of being judged by its target.
  if (::lstat(file.host().c_str(), &info) != 0) return true;  // missing: the load itself fails and says so
  struct stat folder;
  // The folder is held to the same rule as the file, because whoever can write the folder can swap
  // in another file whatever the file's own mode says.
  return S_ISREG(info.st_mode) && OwnedAndClosed(info) && ::lstat(file.host().parent_path().c_str(), &folder) == 0 &&
         S_ISDIR(folder.st_mode) && OwnedAndClosed(folder);
}

template <typename Function>
Function* Bind(const platform::Library& library, const char* name) {
  return library.function<Function>(name);
}

// The guard every call goes through: `entry` picks the entry point from
// the binding, `call` makes the call.
template <typename Function, typename Call>
std::uint32_t Guarded(DifxApiBinding& binding, Function* DifxApiBinding::*entry, Call&& call) {
  // The fields start out null, so this also answers for a binding into which nothing was ever
  // loaded.
  if (binding.*entry == nullptr) return platform::difx::kErrorMissingEntryPoint;
  std::uint32_t result = call(binding.*entry);
  if (result != platform::difx::kErrorBadEnvironment) return result;
  // The swap lasts: later calls through this binding use the system folder's copy too. If that
  // load fails, the binding stays empty and later calls answer with the missing entry point, while
  // this one still returns the 10 it got.
  binding.Clear();
  if (!LoadDifxApiFromSystem(binding)) return result;
  if (binding.*entry == nullptr) return platform::difx::kErrorMissingEntryPoint;
  // The field is read again through `entry`, since the pointer used for the first call belonged to
  // the module just released. This result is returned as it is, even a second 10, so there is at
  // most one retry.
  return call(binding.*entry);
}

}  // namespace

bool LoadDifxApi(DifxApiBinding& binding, const std::string& path) {
  WriteTraceLog("Load DIFxAPI: %s", path.c_str());
  platform::ModuleError error;
  std::optional<platform::Library> library = platform::Library::load(path, &error);
  if (!library) {
    WriteTraceLog("LoadLibrary %s failed with error code %08X", path.c_str(), error.code);
    return false;
  }
  // Clearing only after the new library has loaded means a failed load leaves an earlier binding
  // usable. Module and pointers go together, so no pointer into the old module remains.
  binding.Clear();
  binding.SetDifxLogCallbackW = Bind<platform::difx::SetDifxLogCallbackFunction>(*library, "SetDifxLogCallbackW");
  binding.DriverPackageGetPathW = Bind<platform::difx::DriverPackageGetPathFunction>(*library, "DriverPackageGetPathW");
  binding.DriverPackageUninstallW =
      Bind<platform::difx::DriverPackageUninstallFunction>(*library, "DriverPackageUninstallW");
  binding.DriverPackageInstallW = Bind<platform::difx::DriverPackageInstallFunction>(*library, "DriverPackageInstallW");
  binding.DriverPackagePreinstallW =
      Bind<platform::difx::DriverPackagePreinstallFunction>(*library, "DriverPackagePreinstallW");
  // The binding takes over the module here. Left in the local variable it would be released on
  // return, and the pointers bound above would dangle.
  binding.module = std::move(library);
  return true;
}

bool LoadDifxApiBesideExe(DifxApiBinding& binding) {
  std::optional<std::string> program = platform::module_file_name(nullptr);
  return program && LoadDifxApiBeside(binding, *program);
}

bool LoadDifxApiBeside(DifxApiBinding& binding, const std::string& program) {
  const std::size_t cut = program.rfind('\\');
  if (cut == std::string::npos) return false;
  // `cut + 1` keeps the backslash: for "C:\Tool\setup.exe" the cut is 7, the first 8 characters
  // give "C:\Tool\", and the library name follows directly.
  const std::string path = program.substr(0, cut + 1) +
                           (platform::process_bitness() == platform::Bitness::X64 ? kDifxBesideX64 : kDifxBesideX86);
  if (!SafeToLoad(path)) {
    WriteTraceLog("Load DIFxAPI: %s could have been placed by another user, not loaded", path.c_str());
    return false;
  }
  return LoadDifxApi(binding, path);
}

bool LoadDifxApiFromSystem(DifxApiBinding& binding) {
  const std::string system = platform::known_folder_path(platform::KnownFolder::System);
  // Without this check an empty folder would give "\DifxAPI.dll", a path at the root of the drive.
  if (system.empty()) return false;
  return LoadDifxApi(binding, system + "\\" + kDifxSystem);
}

std::uint32_t DifxInstall(DifxApiBinding& binding, const std::string& inf, bool& needs_reboot) {
  std::int32_t reboot = 0;
  // The lambda may run twice, and both runs write the same `reboot`. If no call is made at all it
  // stays 0, so the caller is told that no restart is needed.
  const std::uint32_t result = Guarded(binding, &DifxApiBinding::DriverPackageInstallW, [&](auto* function) {
    return function(inf.c_str(), kDifxInstallFlags, nullptr, &reboot);
  });
  needs_reboot = reboot != 0;
  return result;
}

std::uint32_t DifxGetPath(DifxApiBinding& binding, const std::string& inf, std::string& stored_inf) {
  // 520 characters, as the tool's buffer holds; UTF-8 may need up to three bytes each.
  std::vector<char> buffer(kDifxPathChars * 3, '\0');
  const std::uint32_t result = Guarded(binding, &DifxApiBinding::DriverPackageGetPathW, [&](auto* function) {
    // The size is set inside the lambda because it is passed by pointer: a second call must start
    // from the full 1560 bytes, not from what the first one left there.
    std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
    return function(inf.c_str(), buffer.data(), &size);
  });
  // The text ends at the first zero byte of the zero-filled buffer. On failure the output is
  // emptied, so a caller can't go on with a path from an earlier lookup.
  stored_inf = result == 0 ? std::string(buffer.data()) : std::string();
  return result;
}

std::uint32_t DifxUninstall(DifxApiBinding& binding, const std::string& stored_inf, bool& needs_reboot) {
  std::int32_t reboot = 0;
  // The lookup's guard and retry apply here too, but a retry repeats a removal. The flags share
  // 0x04 (FORCE) with the install and add 0x20 (DELETE_FILES).
  const std::uint32_t result = Guarded(binding, &DifxApiBinding::DriverPackageUninstallW, [&](auto* function) {
    return function(stored_inf.c_str(), kDifxUninstallFlags, nullptr, &reboot);
  });
  needs_reboot = reboot != 0;
  return result;
}

}  // namespace installer
