// dune9x-svcctl: starts, stops and queries the machine's services and sends
// them the controls a system would (power, session, device events):
//   dune9x-svcctl [--root DIR] start NAME
//   dune9x-svcctl stop NAME [--wait MS]
//   dune9x-svcctl query NAME | interrogate NAME
//   dune9x-svcctl power NAME TYPE       (4 suspend, 6 / 18 resume)
//   dune9x-svcctl session NAME TYPE     (1-8: console connect ... session unlock)
//   dune9x-svcctl device NAME TYPE PATH (0x8000 arrival, 0x8004 removal of an imaging interface)
//   dune9x-svcctl control NAME CODE [TYPE]
// `stop` ends a service that does not stop in time. A failure prints the Windows error ("NAME: ERROR_... (1053)"); the exit
// code is the tool's own: 0 done, 1 another error, 2 usage, 3 no such
// service, 4 not in a state for it, 5 no answer in time, 6 control refused.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/machine/machine_root.h"
#include "platform/process/process.h"
#include "tools/svcctl/service_command.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (words.size() >= 2 && words[0] == "--root") {
    // A machine that is there: a mistyped folder must not become a new machine.
    std::error_code error;
    if (!std::filesystem::path(words[1]).is_absolute() || !std::filesystem::is_directory(words[1], error)) {
      std::fprintf(stderr, "dune9x-svcctl: no machine at '%s' (an existing folder, by its full path)\n",
                   words[1].c_str());
      return static_cast<int>(svcctl::ExitCode::kUsage);
    }
    // The machine is found through DUNE9X_ROOT; services started from here run in it too.
    ::setenv(platform::MachineRoot::kEnvironmentVariable, words[1].c_str(), 1);
    words.erase(words.begin(), words.begin() + 2);
  }
  std::string complaint;
  std::optional<svcctl::ServiceCommand> command = svcctl::parse_command(words, complaint);
  if (!command) {
    std::fprintf(stderr,
                 "dune9x-svcctl: %s\n"
                 "usage: dune9x-svcctl [--root DIR] start|query|interrogate NAME | stop NAME [--wait MS] |\n"
                 "  power NAME TYPE | session NAME TYPE | device NAME TYPE PATH | control NAME CODE [TYPE]\n",
                 complaint.c_str());
    return static_cast<int>(svcctl::ExitCode::kUsage);
  }
  try {
    platform::MachineRoot::current().prepare();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dune9x-svcctl: %s\n", e.what());
    return static_cast<int>(svcctl::ExitCode::kUsage);
  }
  platform::exit_process(static_cast<std::uint32_t>(svcctl::exit_code_for(svcctl::run_command(*command))));
}
