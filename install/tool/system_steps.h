// The installer tool's steps bound to the machine: the INF reader of the
// platform, and the DIFx binding and device removal of the installation
// side.
#pragma once

#include <memory>

#include "install/tool/installer_steps.h"

namespace installer {

std::unique_ptr<InstallerSteps> MakeSystemSteps();

}  // namespace installer
