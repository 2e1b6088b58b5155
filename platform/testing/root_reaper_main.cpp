// dune9x-root-reaper ROOT: removes a test's machine root (and what the test
// kept beside it) once the test process is gone, however it ended: its
// standard input is a pipe only the test holds open. The root's services
// see their root go and end, so a test killed by its time-out leaves none
// running. It leaves the test's process tree first, as a time-out's kill
// takes the whole tree.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/testing/root_removal.h"

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] != '/') {
    std::fprintf(stderr, "usage: dune9x-root-reaper ABSOLUTE-ROOT\n");
    return 2;
  }
  ::close_range(3, ~0U, 0);
  ::setsid();
  const pid_t reaper = ::fork();
  if (reaper < 0) return 1;
  if (reaper > 0) return 0;  // the starter waits for this one; the reaper is nobody's child now
  char byte;
  ssize_t got;
  while ((got = ::read(0, &byte, 1)) != 0) {
    if (got < 0 && errno != EINTR) break;
  }
  platform::testing::remove_root_and_siblings(argv[1]);
  return 0;
}
