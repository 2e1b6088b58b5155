// Builds and selects the comma-decimal test locale.
#include "platform/testing/comma_locale.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <fstream>

#include "platform/process/process.h"

namespace platform::testing {

CommaDecimalLocale::CommaDecimalLocale() {
  char pattern[] = "/tmp/dune9x-locale-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return;
  dir_ = pattern;
  std::ofstream(dir_ / "comma.def") << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
                                       "grouping 3;3\nEND LC_NUMERIC\n";
  SpawnOptions options;
  options.program = "/usr/bin/localedef";
  options.arguments = {"localedef", "-c", "-i", (dir_ / "comma.def").string(), "-f", "UTF-8",
                       (dir_ / "xx_XX.UTF-8").string()};
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  options.stdout_fd = null;
  options.stderr_fd = null;
  SpawnResult spawned = Process::spawn(options);
  ::close(null);
  if (!spawned.process || spawned.process->wait(kInfinite) != WaitResult::Signaled) return;
  ::setenv("LOCPATH", dir_.c_str(), 1);
  ok_ = std::setlocale(LC_NUMERIC, "xx_XX.UTF-8") != nullptr;
}

CommaDecimalLocale::~CommaDecimalLocale() {
  std::setlocale(LC_NUMERIC, "C");
  ::unsetenv("LOCPATH");
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

}  // namespace platform::testing
