// The front end's word on a machine with the package.
#include "tools/main_job/installed_package.h"

namespace mainjob {

// Only builds the text: whether the package is there must be settled by the caller, since nothing
// here looks. Each line carries its own program prefix and newline, so the result can be printed
// as it is.
std::string HalRoadRefusal(const platform::MachineRoot& root) {
  return "dune9x-scan: --road hal installs the scanner's HAL road from the build, and the machine root " +
         root.directory().string() +
         " has the driver package installed: the front end leaves what the package installed as it is.\n"
         "dune9x-scan: scan through the package with --road installed (or --road adapter), or run --road hal on a "
         "machine root of its own, e.g. DUNE9X_ROOT=/tmp/hal-road bash scripts/main-job.sh --road hal (which sets it "
         "up)\n";
}

// The opposite case to HalRoadRefusal, with the same form: one finished line, and no check of its
// own.
std::string InstalledRoadRefusal(const platform::MachineRoot& root) {
  return "dune9x-scan: --road installed scans through the driver package, and the machine root " +
         root.directory().string() + " has none installed: install the package there, or scan with --road adapter "
         "or --road hal, which install from the build\n";
}

}  // namespace mainjob
