// The values of a class server's AppID key that say how the server starts
// and who may start and call it, kept the same way by every server: a
// server registered as a service names it in LocalService, a local
// server's AppID has none, and the launch and access permissions are
// replaced whole.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/registry/registry_key.h"

namespace platform {

// The AppID key among the machine's classes, or the registering user's
// (HKCU\Software\Classes) for a per-user registration; made when `create`.
Win32Error open_app_id(const GUID& app_id, bool per_user, bool create, RegistryKey& key);

// Deletes one value of the AppID; a value that isn't there is fine.
HRESULT delete_app_id_value(const RegistryKey& app, const char* name);

// Drops LocalService: the AppID is a local server's again.
HRESULT drop_local_service(const RegistryKey& app);

// Writes `permission` (a self-relative security descriptor) as the AppID's
// LaunchPermission and AccessPermission, each replacing an older one; an
// invalid-SID error when there is none (the registering user's SID did not
// make one). `touched`, when given, gets each value name this call deleted
// or wrote, also when that step failed.
HRESULT write_app_id_permissions(const RegistryKey& app, const std::optional<std::vector<std::uint8_t>>& permission,
                                 std::vector<const char*>* touched = nullptr);

}  // namespace platform
