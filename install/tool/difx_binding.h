// The tool's run-time binding of the system's DIFx library: loaded beside
// the tool or from the system folder, its five entry points bound by name,
// and the three calls the tool makes, each guarded: a missing entry point
// answers ERROR_MISSING_ENTRY_POINT (0xE0000303) without a call, and a
// result of ERROR_BAD_ENVIRONMENT (10) rebinds to the system folder's copy
// and calls once more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/difx/difx_api.h"
#include "platform/modules/module_loader.h"

namespace installer {

// One per run of the tool; the module is freed with it.
struct DifxApiBinding {
  std::optional<platform::Library> module;
  platform::difx::SetDifxLogCallbackFunction* SetDifxLogCallbackW = nullptr;
  platform::difx::DriverPackageGetPathFunction* DriverPackageGetPathW = nullptr;
  platform::difx::DriverPackageUninstallFunction* DriverPackageUninstallW = nullptr;
  platform::difx::DriverPackageInstallFunction* DriverPackageInstallW = nullptr;
  platform::difx::DriverPackagePreinstallFunction* DriverPackagePreinstallW = nullptr;

  void Clear() { *this = DifxApiBinding(); }
};

// Library names: beside the 64-bit tool "DifxAPIx.dll", beside the 32-bit
// one "DifxAPI.dll"; in the system folder "DifxAPI.dll".
inline constexpr const char* kDifxBesideX64 = "DifxAPIx.dll";
inline constexpr const char* kDifxBesideX86 = "DifxAPI.dll";
inline constexpr const char* kDifxSystem = "DifxAPI.dll";

// DIFx flags the tool uses: install FORCE|LEGACY_MODE, uninstall FORCE|DELETE_FILES.
inline constexpr std::uint32_t kDifxInstallFlags = 0x14;
inline constexpr std::uint32_t kDifxUninstallFlags = 0x24;
// The path buffer of the lookup, in characters.
inline constexpr std::uint32_t kDifxPathChars = 520;

// Loads the library at a full Windows path and binds what it exports; true
// when it loaded, whatever it exports.
bool LoadDifxApi(DifxApiBinding& binding, const std::string& path);
// The copy beside the running program. A copy there that someone other than
// the installation could have placed or changed (a link, another owner,
// writable by others, in a folder others can write) is not loaded.
bool LoadDifxApiBesideExe(DifxApiBinding& binding);
// The same for a program at `program` (a Windows path).
bool LoadDifxApiBeside(DifxApiBinding& binding, const std::string& program);
bool LoadDifxApiFromSystem(DifxApiBinding& binding);

std::uint32_t DifxInstall(DifxApiBinding& binding, const std::string& inf, bool& needs_reboot);
std::uint32_t DifxGetPath(DifxApiBinding& binding, const std::string& inf, std::string& stored_inf);
std::uint32_t DifxUninstall(DifxApiBinding& binding, const std::string& stored_inf, bool& needs_reboot);

}  // namespace installer
