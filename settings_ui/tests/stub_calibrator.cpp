// Stands in for the calibration tool: appends its arguments (one a line,
// then "--") to the file named in STUB_CALIBRATOR_ARGV, says it started, and
// ends when the test releases it (or after a minute, so nothing is left).
#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include "platform/sync/kernel_objects.h"

int main(int argc, char** argv) {
  const char* out = std::getenv("STUB_CALIBRATOR_ARGV");
  if (out == nullptr) return 2;
  {
    std::ofstream file(out, std::ios::app);
    for (int i = 1; i < argc; ++i) file << argv[i] << '\n';
    file << "--\n";
  }
  if (const char* pidFile = std::getenv("STUB_CALIBRATOR_PID")) std::ofstream(pidFile) << ::getpid();
  platform::Created<platform::Event> started = platform::Event::open("Global\\StubCalibratorStarted");
  platform::Created<platform::Event> release = platform::Event::open("Global\\StubCalibratorRelease");
  if (!started.ok() || !release.ok()) return 3;
  started.object.set();
  return release.object.wait(60000) == platform::kWaitObject0 ? 7 : 4;
}
