// newdev: the system library that updates the driver of the devices of a
// hardware id. Built twice: whole, and (NEWDEV_WITHOUT_UPDATE) without the
// export, for the caller's tests of a library that lacks it.
#include <cstdint>
#include <string>

#include "platform/newdev/driver_update.h"
#include "platform/text/last_error.h"
#include "platform/text/utf.h"

#ifndef NEWDEV_WITHOUT_UPDATE
namespace {

constexpr std::uint32_t kInstallFlagForce = 0x1;
constexpr std::uint32_t kKnownFlags = 0xF;  // force, read-only, non-interactive, bits reserved

std::optional<std::string> text_of(const char16_t* text) {
  if (text == nullptr) return std::nullopt;
  return platform::utf16_to_utf8(std::u16string_view(text));
}

}  // namespace

// BOOL UpdateDriverForPlugAndPlayDevicesW(HWND, LPCWSTR, LPCWSTR, DWORD, PBOOL).
extern "C" __attribute__((visibility("default"))) int UpdateDriverForPlugAndPlayDevicesW(
    void* /*hwndParent*/, const char16_t* HardwareId, const char16_t* FullInfPath, std::uint32_t InstallFlags,
    int* bRebootRequired) {
  try {
    const std::optional<std::string> id = text_of(HardwareId);
    const std::optional<std::string> inf = text_of(FullInfPath);
    if (!id || !inf || id->empty() || (InstallFlags & ~kKnownFlags) != 0) {
      platform::set_last_error(platform::kErrorInvalidParameter);
      return 0;
    }
    (void)kInstallFlagForce;  // every node of the id is updated, as forcing does
    bool reboot = false;
    const platform::Win32Error error =
        platform::update_driver_for_hardware_id(platform::MachineRoot::current(), *id, *inf, reboot);
    if (bRebootRequired != nullptr) *bRebootRequired = reboot ? 1 : 0;
    platform::set_last_error(error);
    return error == platform::kErrorSuccess ? 1 : 0;
  } catch (...) {
    platform::set_last_error(platform::kErrorNotEnoughMemory);
    return 0;
  }
}
#else
extern "C" __attribute__((visibility("default"))) int UpdateDriverForPlugAndPlayDevicesA() { return 0; }
#endif
