// A piece of work run in a process of its own, so that whatever ends it (a
// display that goes away takes its GUI library's process with it) never ends
// the process that asked for it.
#pragma once

#include <functional>
#include <string>

namespace picture {

struct OwnProcessEnd {
  bool started = false;  // false: it could not be started and did not run
  bool exited = false;   // ended by returning or exiting (then `code`), else by a signal
  int code = 0;
  int signal = 0;
  // "exit code 0", "signal 6", "not started".
  std::string Describe() const;
};

// Runs `work` in a child process (a copy of this one) and waits until it
// ends; returning from `work` ends the child with code 0, an exception with
// code 2. The child never runs this process's exit handlers: it ends with
// _exit. Call it while this process runs one thread only.
OwnProcessEnd RunInOwnProcess(const std::function<void()>& work);

}  // namespace picture
