// A private /dev/shm for tests that plant or leave names there.
#include "platform/sync/tests/own_shared_memory.h"

#include <sched.h>
#include <sys/mount.h>

namespace platform::testing {

bool use_own_shared_memory(const char* options) {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
}

}  // namespace platform::testing
