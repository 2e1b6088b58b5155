// Process file descriptors: a handle on one process that stays bound to it
// even after its pid is reused.
#pragma once

#include <sys/types.h>

namespace platform {

// A pidfd for `pid` (close-on-exec), or -1 with errno set.
int open_pidfd(pid_t pid);

// Sends `signal_number` through the pidfd; 0 or -1 with errno set.
int send_signal_to_pidfd(int pidfd, int signal_number);

}  // namespace platform
