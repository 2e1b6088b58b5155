// Whether the driver package is installed on the machine: its adapter lies
// where the package's file table puts it. A front end never changes what
// the package installed, so the roads that place the build's pieces run
// only on a machine without it.
#pragma once

#include <string>

#include "platform/machine/machine_root.h"

namespace mainjob {

// The package's adapter, under its Windows path.
inline constexpr const char* kInstalledAdapter = "C:\\Program Files\\Kestrelon\\DUNE9X\\DUNE9XK.dll";

bool PackageInstalled(const platform::MachineRoot& root);

// Why --road hal does not run on this machine, and how to run it (lines).
std::string HalRoadRefusal(const platform::MachineRoot& root);
// Why --road installed does not run on a machine without the package (lines).
std::string InstalledRoadRefusal(const platform::MachineRoot& root);

}  // namespace mainjob
