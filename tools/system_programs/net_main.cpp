// net.exe, the system's service command: starts and stops installed services
// through the service manager and waits until they run or have stopped.
//   net start NAME
//   net stop NAME
// Exit codes as the system's: 0 done, 1 a bad command line, 2 the service
// could not be started or stopped (it does not exist, it already runs or
// does not run, or it did not get there in time).
#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/win_error.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"
#include "platform/service/service_status.h"
#include "platform/text/case_fold.h"
#include "tools/system_programs/system_program.h"

namespace {

enum Exit { kDone = 0, kBadArguments = 1, kFailed = 2 };

int Start(const std::string& name) {
  platform::Win32Error error = platform::start_service(name);
  platform::ServiceStatus status;
  if (error == platform::kErrorSuccess) {
    error = platform::wait_for_service_state(name, platform::kServiceRunning, platform::service_control_timeout_ms(),
                                             status);
  }
  if (error != platform::kErrorSuccess) {
    return system_programs::Fail(false, kFailed,
                                 "The " + name + " service could not be started: " +
                                     platform::describe_win32_error(error));
  }
  std::printf("The %s service was started successfully.\n", name.c_str());
  return kDone;
}

int Stop(const std::string& name) {
  platform::ServiceStatus status;
  const platform::Win32Error error =
      platform::stop_service_and_wait(name, platform::service_control_timeout_ms(), status);
  if (error == platform::kErrorServiceNotActive) {
    return system_programs::Fail(false, kFailed, "The " + name + " service is not started.");
  }
  if (error != platform::kErrorSuccess) {
    return system_programs::Fail(false, kFailed,
                                 "The " + name + " service could not be stopped: " +
                                     platform::describe_win32_error(error));
  }
  std::printf("The %s service was stopped successfully.\n", name.c_str());
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (words.size() != 2) return system_programs::Fail(false, kBadArguments, "The syntax of this command is: NET START | STOP service");
  const std::string command = platform::ascii_lower(words[0]);
  if (command == "start") return Start(words[1]);
  if (command == "stop") return Stop(words[1]);
  return system_programs::Fail(false, kBadArguments, "The syntax of this command is: NET START | STOP service");
}
