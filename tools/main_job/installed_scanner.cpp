// Finding the installed scanner's device key and HAL service.
#include "tools/main_job/installed_scanner.h"

#include <thread>

#include "lld/util/device_class_key.h"
#include "monitor/monitor_service.h"
#include "platform/registry/registry_key.h"
#include "platform/service/service_control.h"
#include "platform/service/service_status.h"
#include "platform/text/case_fold.h"

namespace mainjob {

namespace {

// Pause between two looks; a cancel or a passed deadline is noticed up to this much late.
constexpr std::chrono::milliseconds kLookAgain{200};

// The read's result is dropped, so callers can tell a missing value only by its being empty.
std::string Value(const platform::RegistryKey& key, const char* name) {
  std::string value;
  key.get_string(name, value);
  return value;
}

// Whether the device monitor service runs (or is starting).
bool MonitorRuns() {
  platform::ServiceStatus status;
  return platform::query_service_status(monitor::kServiceName, status) == platform::kErrorSuccess &&
         (status.current_state == platform::kServiceRunning || status.current_state == platform::kServiceStartPending);
}

}  // namespace

// Walks the subkeys of the imaging class and returns the first that fits. *missing is written even
// when a scanner is found, so it means something only with nullopt; it then holds the reason of
// the last matching key that fell short.
std::optional<InstalledScanner> FindInstalledScanner(const std::string& serial, std::string* missing,
                                                     HalService hal_service) {
  platform::RegistryKey classes;
  *missing = "no scanner is installed";
  if (platform::RegistryKey::predefined(platform::RootKey::LocalMachine)
          .open(lld::kImageClassKey, platform::kKeyRead, classes) != platform::kErrorSuccess) {
    return std::nullopt;
  }
  // The marks on both sides make the serial match as a whole part of the symbolic name: 123 is not
  // found in #1234#. Both sides are case-folded.
  const std::string wanted = "#" + platform::fold_case(serial) + "#";
  std::string name;
  for (std::uint32_t i = 0; classes.enum_key(i, name) == platform::kErrorSuccess; ++i) {
    platform::RegistryKey device;
    if (classes.open(name, platform::kKeyRead, device) != platform::kErrorSuccess) continue;
    InstalledScanner scanner{Value(device, "HAL_CLSID"), {}, Value(device, "SymbolicName"),
                             Value(device, "FriendlyName"), Value(device, "SerialNumber")};
    if (platform::fold_case(scanner.symbolic_name).find(wanted) == std::string::npos) continue;
    const std::string hal = Value(device, "HAL_PATH");
    const std::size_t slash = hal.find_last_of('\\');
    const std::size_t dot = hal.rfind('.');
    // A dot before the last backslash belongs to a directory, as in C:\v1.2\hal, and the unsigned
    // length below would wrap round.
    if (scanner.hal_class.empty() || slash == std::string::npos || dot == std::string::npos || dot < slash) {
      *missing = "the scanner's device installation has not registered its HAL";
      continue;
    }
    scanner.service = hal.substr(slash + 1, dot - slash - 1);
    if (hal_service == HalService::kRegistered) return scanner;
    platform::ServiceStatus status;
    // A service that is still starting counts as missing here; WaitForInstalledScanner simply
    // looks again.
    if (platform::query_service_status(scanner.service, status) != platform::kErrorSuccess ||
        status.current_state != platform::kServiceRunning) {
      *missing = "the scanner's HAL service " + scanner.service + " does not run";
      continue;
    }
    return scanner;
  }
  return std::nullopt;
}

std::optional<InstalledScanner> WaitForInstalledScanner(const std::string& serial, std::chrono::milliseconds patience,
                                                        std::string* missing, std::FILE* progress, HalService hal,
                                                        const std::atomic<bool>* cancel) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (bool first = true;; first = false) {
    // Looking comes before the deadline and cancel checks, so an installed scanner is found even
    // with no patience left.
    if (std::optional<InstalledScanner> scanner = FindInstalledScanner(serial, missing, hal)) return scanner;
    if (std::chrono::steady_clock::now() >= deadline || (cancel != nullptr && cancel->load())) return std::nullopt;
    // Asked again in each round, so a monitor that stops during the wait ends it too.
    if (!MonitorRuns()) {
      // Nothing would install it: no point in waiting.
      *missing = "the scanner " + serial + " is not installed yet (" + *missing + "), and the device monitor " +
                 monitor::kServiceName + ", which installs attached scanners, does not run: start it (dune9x-svcctl start " +
                 monitor::kServiceName + ")";
      return std::nullopt;
    }
    // Said once, with the first look's reason; the seconds are cut to whole ones, 1500 ms showing
    // as 1.
    if (first && progress != nullptr) {
      std::fprintf(progress, "dune9x-scan: waiting up to %lld s for the scanner's device installation (%s)\n",
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(patience).count()),
                   missing->c_str());
      std::fflush(progress);
    }
    std::this_thread::sleep_for(kLookAgain);
  }
}

}  // namespace mainjob
