// One command of the services tool, parsed from its words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace svcctl {

enum class Verb { kStart, kStop, kQuery, kInterrogate, kControl, kPower, kSession, kDevice };

struct ServiceCommand {
  Verb verb = Verb::kQuery;
  std::string service;
  std::uint32_t control = 0;
  std::uint32_t event_type = 0;
  std::string device;           // kDevice: the interface path
  std::uint32_t wait_ms = 30000;  // kStop: how long to wait for the stop
};

// Nullopt (with `complaint` set) for words that make no command.
std::optional<ServiceCommand> parse_command(const std::vector<std::string>& words, std::string& complaint);

// Carries the command out, printing the service's status and, on failure,
// the Windows error; a Win32 error code.
std::uint32_t run_command(const ServiceCommand& command);

// The tool's own exit codes: a Windows error does not fit in one.
enum class ExitCode : int {
  kDone = 0,
  kFailed = 1,          // any other error
  kUsage = 2,           // words that make no command, no machine
  kNoSuchService = 3,
  kWrongState = 4,      // not running, already running
  kNoAnswer = 5,        // the service did not answer in time
  kControlRefused = 6,  // a control the service does not accept now
};
ExitCode exit_code_for(std::uint32_t error);

}  // namespace svcctl
