// Stands in for the calibration tool: writes its arguments (one a line) to
// the file named in STUB_CALIBRATOR_ARGV, says it started, and ends when the
// test releases it (or after a minute, so nothing is left behind).
#include <cstdlib>
#include <fstream>

#include "platform/sync/kernel_objects.h"

int main(int argc, char** argv) {
  const char* out = std::getenv("STUB_CALIBRATOR_ARGV");
  if (out == nullptr) return 2;
  {
    std::ofstream file(out);
    for (int i = 1; i < argc; ++i) file << argv[i] << '\n';
  }
  platform::Created<platform::Event> started = platform::Event::open("Global\\StubCalibratorStarted");
  platform::Created<platform::Event> release = platform::Event::open("Global\\StubCalibratorRelease");
  if (!started.ok() || !release.ok()) return 3;
  started.object.set();
  return release.object.wait(60000) == platform::kWaitObject0 ? 7 : 4;
}
