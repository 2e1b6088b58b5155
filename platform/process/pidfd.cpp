// pidfd system calls, which glibc 2.36 does not wrap for every use here.
#include "platform/process/pidfd.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int send_signal_to_pidfd(int pidfd, int signal_number) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0));
}

}  // namespace platform
