// A module's copies installed as the package installs them.
#pragma once

#include <string>
#include <string_view>

#include "platform/machine/machine_root.h"

namespace calibrator::testing {

// Installs every copy the package's [Win64] rows put under `installedName`
// (an x64 module and its x86 twin) from the one built file, through the
// installer's own pass over a row: copied from the package's folder and
// registered as the row's type says. "" on success, else what failed.
std::string InstallPackageCopies(const platform::MachineRoot& root, std::string_view installedName,
                                 const std::string& built);

}  // namespace calibrator::testing
