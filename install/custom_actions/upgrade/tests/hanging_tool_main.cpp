// A backup tool that never finishes: it records that it started and waits
// to be ended.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

int main() {
  if (const char* record = std::getenv("UPGRADE_TOOL_RECORD")) std::ofstream(record) << ::getpid();
  for (;;) ::pause();
}
