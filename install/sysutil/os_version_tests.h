// Which Windows the machine presents, from its version profile.
#pragma once

namespace sysutil {

bool Is64BitWindows();
bool IsWindows2000();
bool IsWindowsXP();
bool IsVistaOrLater();

}  // namespace sysutil
