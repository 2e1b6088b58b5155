// A second process at a device's lock event, for the lock tests: one command
// per line on stdin ("take <ms>", "give"), one answer line each.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/sync/kernel_objects.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto opened = platform::Event::open(argv[1]);
  std::printf("%s\n", opened.ok() ? "opened" : "missing");
  std::fflush(stdout);
  if (!opened.ok()) return 1;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string verb;
    std::uint32_t ms = 0;
    words >> verb >> ms;
    if (verb == "take") std::printf("%s\n", opened.object.wait(ms) == platform::kWaitObject0 ? "took" : "busy");
    if (verb == "give") std::printf("%s\n", opened.object.set() ? "given" : "failed");
    std::fflush(stdout);
  }
  return 0;
}
