// The DIFx library's entry points over the machine's driver store. Test
// copies of the library are built from this file with one behaviour
// changed: DUNE9X_DIFX_NO_UNINSTALL leaves DriverPackageUninstallW out,
// DUNE9X_DIFX_NO_INSTALL leaves DriverPackageInstallW out,
// DUNE9X_DIFX_BAD_ENVIRONMENT answers every call with ERROR_BAD_ENVIRONMENT
// (a copy that does not fit the system), DUNE9X_DIFX_RESTART asks for a
// restart after each install and each uninstall.
#include <cstring>
#include <exception>

#include "platform/base/win_error.h"
#include "platform/difx/difx_api.h"
#include "platform/difx/driver_store.h"

#define DIFX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

platform::difx::LogCallback log_callback = nullptr;  // kept, as the library keeps it; never called

template <typename Body>
std::uint32_t guarded(Body&& body) noexcept {
#ifdef DUNE9X_DIFX_BAD_ENVIRONMENT
  (void)body;
  return platform::difx::kErrorBadEnvironment;
#else
  try {
    return body();
  } catch (const std::exception&) {
    return platform::kErrorNotEnoughMemory;
  }
#endif
}

}  // namespace

DIFX_EXPORT void SetDifxLogCallbackW(platform::difx::LogCallback callback, void*) { log_callback = callback; }

#ifndef DUNE9X_DIFX_NO_INSTALL
DIFX_EXPORT std::uint32_t DriverPackageInstallW(const char* inf_path, std::uint32_t, const void*,
                                                std::int32_t* needs_reboot) {
  return guarded([&]() -> std::uint32_t {
    if (inf_path == nullptr) return platform::kErrorInvalidParameter;
    if (needs_reboot != nullptr) *needs_reboot = 0;
    const std::uint32_t result = platform::difx::add_driver_package(inf_path, true);
#ifdef DUNE9X_DIFX_RESTART
    if (needs_reboot != nullptr && result == platform::kErrorSuccess) *needs_reboot = 1;
#endif
    return result;
  });
}
#endif

DIFX_EXPORT std::uint32_t DriverPackagePreinstallW(const char* inf_path, std::uint32_t) {
  return guarded([&]() -> std::uint32_t {
    if (inf_path == nullptr) return platform::kErrorInvalidParameter;
    return platform::difx::add_driver_package(inf_path, false);
  });
}

DIFX_EXPORT std::uint32_t DriverPackageGetPathW(const char* inf_path, char* stored_inf, std::uint32_t* size) {
  return guarded([&]() -> std::uint32_t {
    if (inf_path == nullptr || size == nullptr) return platform::kErrorInvalidParameter;
    std::optional<std::string> stored = platform::difx::stored_inf_path(inf_path);
    if (!stored) return platform::difx::kErrorDriverPackageNotInStore;
    const auto needed = static_cast<std::uint32_t>(stored->size() + 1);
    const std::uint32_t room = *size;
    *size = needed;
    if (stored_inf == nullptr || room < needed) return platform::kErrorInsufficientBuffer;
    std::memcpy(stored_inf, stored->c_str(), needed);
    return platform::kErrorSuccess;
  });
}

#ifndef DUNE9X_DIFX_NO_UNINSTALL
DIFX_EXPORT std::uint32_t DriverPackageUninstallW(const char* inf_path, std::uint32_t flags, const void*,
                                                  std::int32_t* needs_reboot) {
  return guarded([&]() -> std::uint32_t {
    if (inf_path == nullptr) return platform::kErrorInvalidParameter;
    if (needs_reboot != nullptr) *needs_reboot = 0;
    const std::uint32_t result = platform::difx::remove_driver_package(inf_path, (flags & platform::difx::kForce) != 0,
                                                                       (flags & platform::difx::kDeleteFiles) != 0);
#ifdef DUNE9X_DIFX_RESTART
    if (needs_reboot != nullptr && result == platform::kErrorSuccess) *needs_reboot = 1;
#endif
    return result;
  });
}
#endif
