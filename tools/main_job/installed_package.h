// The front end on a machine with the driver package: whether it is there
// (shared with the button application), and why --road hal is refused.
#pragma once

#include <string>

#include "platform/machine/machine_root.h"
#include "tools/installed_package/installed_package.h"

namespace mainjob {

using installedpackage::kInstalledAdapter;
using installedpackage::PackageInstalled;

// Why --road hal does not run on this machine, and how to run it (lines).
std::string HalRoadRefusal(const platform::MachineRoot& root);
// Why --road installed does not run on a machine without the package (lines).
std::string InstalledRoadRefusal(const platform::MachineRoot& root);

}  // namespace mainjob
