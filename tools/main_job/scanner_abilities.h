// The main job's look at the scanner through the OEM library: brought up,
// its abilities and NVM record printed, brought down.
#pragma once

#include "oemdriver/exports/oem_binding.h"

// False (with a line on stderr) when the scanner cannot be initialised.
bool show_scanner_abilities(const oem::OemLibraryBinding& oem);
