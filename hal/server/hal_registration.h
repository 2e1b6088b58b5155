// What the HAL program's registration switches write: its AppID (script
// 101), its coclass with ProgIDs (script 102) and the device values; and
// their removal. Machine-wide or under the user's classes.
#pragma once

#include "hal/process/instance_identity.h"
#include "platform/com/hresult.h"

namespace hal {

struct RegistrationTarget {
  bool per_user = false;  // HKCR keys go to the user's Software\Classes
};

// Removes an installed service of the HAL's name, runs script 101 and
// drops LocalService; as a service, sets LocalService and the launch and
// access permission, and installs the service (automatic start); when one
// of these steps fails, the values it wrote are removed again.
platform::HRESULT RegisterAppId(const HalIdentity& identity, bool service, RegistrationTarget target);
// Removes the service, LocalService and what script 101 wrote.
platform::HRESULT UnregisterAppId(const HalIdentity& identity, RegistrationTarget target);

// Script 102 (the type library is never registered), then SetCLSID; the
// first failure is returned.
platform::HRESULT RegisterServer(const HalIdentity& identity, RegistrationTarget target);
platform::HRESULT UnregisterServer(const HalIdentity& identity, RegistrationTarget target);

}  // namespace hal
