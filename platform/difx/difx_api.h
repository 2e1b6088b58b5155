// The driver-package functions of the system's DIFx library as this machine
// has them: the entry points' names and types (strings UTF-8, buffer sizes in
// bytes), flags and results. The installer tool binds them by name at run
// time from "DifxAPI.dll"; this folder builds that library for the machine.
#pragma once

#include <cstdint>

namespace platform::difx {

// DRIVER_PACKAGE_* flags.
inline constexpr std::uint32_t kRepair = 0x01;
inline constexpr std::uint32_t kSilent = 0x02;
inline constexpr std::uint32_t kForce = 0x04;
inline constexpr std::uint32_t kOnlyIfDevicePresent = 0x08;
inline constexpr std::uint32_t kLegacyMode = 0x10;
inline constexpr std::uint32_t kDeleteFiles = 0x20;

// Results beside Win32 errors.
inline constexpr std::uint32_t kErrorBadEnvironment = 10;
inline constexpr std::uint32_t kErrorNoSuchDevinst = 0xE000020B;
// The package names no hardware or compatible id for this platform.
inline constexpr std::uint32_t kErrorNoDeviceId = 0xE0000301;
inline constexpr std::uint32_t kErrorDriverPackageNotInStore = 0xE0000302;
// The binding's own answer for an entry point the library lacks.
inline constexpr std::uint32_t kErrorMissingEntryPoint = 0xE0000303;

using LogCallback = void (*)(std::uint32_t event, std::uint32_t error, const char* text, void* context);

extern "C" {
using SetDifxLogCallbackFunction = void(LogCallback callback, void* context);
// Copies the package into the driver store, publishes its INF and installs
// it on present devices whose hardware id the INF lists;
// ERROR_NO_SUCH_DEVINST when there is none (the package stays in the store).
// ERROR_NO_DEVICE_ID, with nothing copied, for a package whose models name
// no id for this platform: no device could ever use it.
using DriverPackageInstallFunction = std::uint32_t(const char* inf_path, std::uint32_t flags,
                                                   const void* installer_info, std::int32_t* needs_reboot);
// The store's copy of the package's INF; `size` in: room, out: the path's
// length with its NUL. ERROR_INSUFFICIENT_BUFFER when it does not fit,
// ERROR_DRIVER_PACKAGE_NOT_IN_STORE.
using DriverPackageGetPathFunction = std::uint32_t(const char* inf_path, char* stored_inf, std::uint32_t* size);
// Removes the package (its published INF; with kDeleteFiles its store folder).
using DriverPackageUninstallFunction = std::uint32_t(const char* inf_path, std::uint32_t flags,
                                                     const void* installer_info, std::int32_t* needs_reboot);
// Copies the package into the store and publishes it, binding nothing;
// ERROR_NO_DEVICE_ID as for an install.
using DriverPackagePreinstallFunction = std::uint32_t(const char* inf_path, std::uint32_t flags);
}

}  // namespace platform::difx
