// Whether the driver package is installed on the machine: its adapter lies
// where the package's file table puts it. The programs that can place the
// build's pieces themselves (the front end's HAL road, the button
// application's --install) never change what the package installed, so they
// run that only on a machine without it.
#pragma once

#include "platform/machine/machine_root.h"

namespace installedpackage {

// The package's adapter, under its Windows path.
inline constexpr const char* kInstalledAdapter = "C:\\Program Files\\Kestrelon\\DUNE9X\\DUNE9XK.dll";

bool PackageInstalled(const platform::MachineRoot& root);

}  // namespace installedpackage
