// The custom actions that carry profiles and scanner settings across an
// upgrade: ProfileVault before the older version goes, RestoreProfiles after
// the new one is in place.
#pragma once

#include <cstdint>
#include <string_view>

#include "install/custom_actions/upgrade/installer_data.h"

namespace upgrade {

inline constexpr const char* kKeepProfilesMarker = "JL4_KEEP_PROFILES.JL4";
inline constexpr const char* kBackupToolKey = "ProfileVault";
inline constexpr const char* kDefaultProfilesLimit = "1.0.0";

// How long the backup tool may take before it is ended. Its work is a few
// renames and key copies; the installation must not go on while it runs.
inline constexpr std::uint32_t kBackupToolTimeoutMs = 120000;

// Whether the product named by OLDERVERSIONBEINGUPGRADED is installed (its
// Uninstall key's DisplayVersion in the 32-bit view) below the limit
// UPGR_PROFILES_PROD_VER ("1.0.0" when unset).
bool IsOlderVersionBeingUpgraded(InstallerData& installer);

// The ProfileVault custom action: runs the backup tool on UPGR_SHORT_NAME's
// models when an older version is being replaced, else leaves the keep
// marker for the replaced version's uninstall. Always 0.
std::uint32_t ProfileVaultAction(InstallerData& installer, std::uint32_t toolTimeoutMs = kBackupToolTimeoutMs);

// The RestoreProfiles custom action over CustomActionData's model list.
// Always 0.
std::uint32_t RestoreProfilesAction(InstallerData& installer);

// Its rollback, when the installation fails after ProfileVault parked the
// profiles: only what is parked moves back, and no folder is made for a
// model the failed installation leaves without one. Always 0.
std::uint32_t RestoreProfilesRollback(InstallerData& installer);

}  // namespace upgrade
