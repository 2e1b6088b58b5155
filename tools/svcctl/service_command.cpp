// Parsing and carrying out the services tool's commands.
#include "tools/svcctl/service_command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/base/win_error.h"
#include "platform/com/guid.h"
#include "platform/devices/device_broadcast.h"
#include "platform/service/service_control.h"
#include "platform/service/service_database.h"

namespace svcctl {

namespace {

using namespace platform;

// Turns the tool's words into a ServiceCommand, carries it out through the service manager and
// sorts the Win32 result into an exit code. parse_command looks the verb up in a table and
// consumes the words from left to right, with number reading the numeric ones. run_command then
// makes the service calls for that verb, which leave their outcome in one status and one error for
// a common report at the end. The error it returns is the value exit_code_for expects, so the
// message and the exit code agree. Nothing is kept between calls.
std::optional<std::uint32_t> number(const std::string& text) {
  // Empty text would otherwise pass as 0, and strtoull wraps a minus sign into the unsigned range
  // instead of failing: "-18446744073709551615" would come out as 1.
  if (text.empty() || text[0] == '-') return std::nullopt;
  // strtoull reports overflow through errno but does not clear it on success, so a value left by
  // an earlier call would reject a good number.
  errno = 0;
  char* end = nullptr;
  // Base 0 goes by the prefix: "0x8004" is 32772, "200" is 200, and "010" is octal 8.
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  // A stop before the end means trailing text, as in "7x". The range is checked before the cast,
  // which would cut 0x100000004 down to 4.
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

const char* state_name(std::uint32_t state) {
  static const char* const kNames[] = {"STOPPED", "START_PENDING", "STOP_PENDING", "RUNNING",
                                       "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};
  // States count from 1, so 4 picks kNames[3], "RUNNING". 0 and anything above 7 must not reach
  // the array.
  return state >= 1 && state <= 7 ? kNames[state - 1] : "UNKNOWN";
}

void print_status(const std::string& service, const ServiceStatus& status) {
  std::printf("%s: %s pid=%u accepts=0x%02X exit=%u\n", service.c_str(), state_name(status.current_state),
              status.process_id, status.controls_accepted, status.win32_exit_code);
}

}  // namespace

std::optional<ServiceCommand> parse_command(const std::vector<std::string>& words, std::string& complaint) {
  struct VerbName {
    const char* name;
    Verb verb;
    // Only the required number is counted here. The optional TYPE of control, the path of device
    // and the --wait of stop have their own branches below.
    std::size_t numbers;  // numeric words after the service name
  } const kVerbs[] = {{"start", Verb::kStart, 0},   {"stop", Verb::kStop, 0},       {"query", Verb::kQuery, 0},
                      {"interrogate", Verb::kInterrogate, 0}, {"control", Verb::kControl, 1}, {"power", Verb::kPower, 1},
                      {"session", Verb::kSession, 1}, {"device", Verb::kDevice, 1}};
  // Both words[0] and words[1] are read below without another check.
  if (words.size() < 2) {
    complaint = "a command and a service name are needed";
    return std::nullopt;
  }
  ServiceCommand command;
  const VerbName* found = nullptr;
  for (const VerbName& verb : kVerbs) {
    if (words[0] == verb.name) found = &verb;
  }
  if (found == nullptr) {
    complaint = "unknown command '" + words[0] + "'";
    return std::nullopt;
  }
  command.verb = found->verb;
  command.service = words[1];
  // Index of the first word not yet consumed. Each branch that takes a word must move it on, or
  // the check at the end rejects the command.
  std::size_t next = 2;
  if (found->numbers > 0) {
    std::optional<std::uint32_t> value = words.size() > next ? number(words[next]) : std::nullopt;
    if (!value) {
      complaint = "'" + words[0] + "' needs a number";
      return std::nullopt;
    }
    // The number is the control code itself for control, but the event type for the others, whose
    // control code run_command supplies: "power S 4" leaves control at 0 and sets event_type to 4.
    if (command.verb == Verb::kControl) command.control = *value;
    if (command.verb != Verb::kControl) command.event_type = *value;
    ++next;
  }
  if (command.verb == Verb::kControl && words.size() > next) {
    std::optional<std::uint32_t> type = number(words[next]);
    if (!type) {
      complaint = "bad event type '" + words[next] + "'";
      return std::nullopt;
    }
    command.event_type = *type;
    ++next;
  }
  if (command.verb == Verb::kDevice) {
    if (words.size() <= next) {
      complaint = "'device' needs an interface path";
      return std::nullopt;
    }
    command.device = words[next++];
  }
  // Entered only when a value follows the flag. A bare "stop S --wait" falls through and is
  // reported below as unexpected '--wait'.
  if (command.verb == Verb::kStop && words.size() > next + 1 && words[next] == "--wait") {
    std::optional<std::uint32_t> wait = number(words[next + 1]);
    if (!wait) {
      complaint = "bad wait '" + words[next + 1] + "'";
      return std::nullopt;
    }
    command.wait_ms = *wait;
    next += 2;
  }
  // The branches check the size before they advance, so next is at most words.size() and
  // words[next] exists here.
  if (next != words.size()) {
    complaint = "unexpected '" + words[next] + "'";
    return std::nullopt;
  }
  return command;
}

namespace {

// The service manager's errors in words; others by the platform's names.
std::string what_failed(Win32Error error) {
  switch (error) {
    case kErrorServiceDoesNotExist: return "no such service";
    case kErrorServiceNotActive: return "the service is not running";
    case kErrorServiceAlreadyRunning: return "the service runs already";
    case kErrorServiceRequestTimeout: return "the service did not answer in time";
    case kErrorProcessAborted: return "the service's process ended without stopping the service";
    // exit_code_for groups the same three errors under kControlRefused; a change to one switch
    // belongs in the other too.
    case kErrorInvalidServiceControl:
    case kErrorServiceCannotAcceptCtrl:
    case kErrorCallNotImplemented: return "the service does not accept this control now";
    default: return describe_win32_error(error);
  }
}

}  // namespace

ExitCode exit_code_for(std::uint32_t error) {
  switch (error) {
    case kErrorSuccess: return ExitCode::kDone;
    case kErrorServiceDoesNotExist: return ExitCode::kNoSuchService;
    case kErrorServiceNotActive:
    case kErrorServiceAlreadyRunning: return ExitCode::kWrongState;
    case kErrorServiceRequestTimeout: return ExitCode::kNoAnswer;
    case kErrorInvalidServiceControl:
    case kErrorServiceCannotAcceptCtrl:
    case kErrorCallNotImplemented: return ExitCode::kControlRefused;
    // Errors with a text of their own can still land here: kErrorProcessAborted has one in
    // what_failed but exits as kFailed.
    default: return ExitCode::kFailed;
  }
}

std::uint32_t run_command(const ServiceCommand& command) {
  ServiceStatus status;
  Win32Error error = kErrorSuccess;
  switch (command.verb) {
    case Verb::kStart:
      error = start_service(command.service);
      // The start call hands back no status, so it is fetched for the report. If this query fails,
      // its error becomes the result of the whole command.
      if (error == kErrorSuccess) error = query_service_status(command.service, status);
      break;
    case Verb::kStop: {
      bool ended = false;
      error = stop_service_or_end(command.service, command.wait_ms, status, ended);
      // Ending the process still counts as a successful stop, with exit code 0; this note on
      // stderr is what tells the two apart.
      if (ended && error == kErrorSuccess) {
        std::fprintf(stderr, "%s: the service did not stop in time; its process was ended\n", command.service.c_str());
      }
      break;
    }
    case Verb::kQuery:
      error = query_service_status(command.service, status);
      break;
    case Verb::kInterrogate:
      error = control_service(command.service, kServiceControlInterrogate, status);
      break;
    case Verb::kControl:
      error = control_service(command.service, command.control, status, command.event_type);
      break;
    case Verb::kPower:
      error = control_service(command.service, kServiceControlPowerEvent, status, command.event_type);
      break;
    case Verb::kSession:
      error = control_service(command.service, kServiceControlSessionChange, status, command.event_type);
      break;
    case Verb::kDevice: {
      // Device events are announced for this one interface class, whatever path the command names.
      constexpr GUID kImagingClass = guid("{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}");
      error = control_service(command.service, kServiceControlDeviceEvent, status, command.event_type,
                              encode_device_broadcast(kImagingClass, command.device));
      break;
    }
  }
  // After a failure the status is printed only if it shows something: a state other than stopped,
  // or a process. It goes to stdout and the error to stderr, so scripts can read them apart.
  if (error == kErrorSuccess || status.current_state != kServiceStopped || status.process_id != 0) {
    print_status(command.service, status);
  }
  if (error != kErrorSuccess) {
    std::fprintf(stderr, "%s: Windows error %u, %s\n", command.service.c_str(), static_cast<unsigned>(error),
                 what_failed(error).c_str());
  }
  return error;
}

}  // namespace svcctl
