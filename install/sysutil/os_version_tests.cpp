// Version tests on the machine's profile, never on the host kernel.
#include "install/sysutil/os_version_tests.h"

#include "platform/process/system_info.h"

namespace sysutil {

bool Is64BitWindows() { return platform::is_64bit_windows(); }

bool IsWindows2000() {
  const platform::OsVersion version = platform::os_version();
  return version.major == 5 && version.minor == 0;
}

bool IsWindowsXP() {
  const platform::OsVersion version = platform::os_version();
  return version.major == 5 && version.minor == 1;
}

bool IsVistaOrLater() { return platform::os_version().major > 5; }

}  // namespace sysutil
