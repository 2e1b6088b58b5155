// Work in a forked child, waited for.
#include "install/custom_actions/picture/own_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace picture {

std::string OwnProcessEnd::Describe() const {
  if (!started) return "not started";
  return exited ? "exit code " + std::to_string(code) : "signal " + std::to_string(signal);
}

OwnProcessEnd RunInOwnProcess(const std::function<void()>& work) {
  OwnProcessEnd end;
  // What this process has buffered is written once, by this process.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return end;
  if (child == 0) {
    int code = 0;
    try {
      work();
    } catch (...) {
      code = 2;
    }
    std::fflush(nullptr);
    ::_exit(code);
  }
  end.started = true;
  int status = 0;
  pid_t waited = 0;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != child) {
    // Reaped by someone else: it ended, how is not known.
    end.exited = true;
    end.code = -1;
  } else if (WIFEXITED(status)) {
    end.exited = true;
    end.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  return end;
}

}  // namespace picture
