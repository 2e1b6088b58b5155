// The service-or-local-server decision from the AppID's registration.
#include "hal/process/run_mode.h"

#include <string>

#include "platform/registry/registry_key.h"

namespace hal {

RunModeChoice choose_run_mode(const platform::GUID& appid) {
  using namespace platform;
  RunModeChoice choice;
  RegistryKey app_ids;
  choice.error = RegistryKey::predefined(RootKey::ClassesRoot).open("AppID", kKeyRead, app_ids);
  // On either failed open the mode is still kLocalServer, so a caller has to look at `error`
  // before `mode`.
  if (choice.error != kErrorSuccess) return choice;
  RegistryKey app;
  choice.error = app_ids.open(to_string(appid), kKeyRead, app);
  if (choice.error != kErrorSuccess) return choice;
  std::string service;
  // A LocalService that can't be read is not an error: the mode stays kLocalServer. The service's
  // name itself is not used.
  if (app.get_string("LocalService", service) == kErrorSuccess) choice.mode = RunMode::kService;
  return choice;
}

}  // namespace hal
