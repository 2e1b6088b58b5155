// dune9x-devctl: sends one control command to the emulated scanner hardware
// of a machine root (starting it when needed) and prints the reply. Attach,
// detach, press a button, load paper, open the cover, inject faults:
//   dune9x-devctl [--root DIR] list
//   dune9x-devctl button 1 0 long
//   dune9x-devctl fail getdata 1 2
//   dune9x-devctl load 1 ./pages      (adds a sheet per page image, "<stem>-back" its rear)
//   dune9x-devctl refill 1 ./pages    (the same in place of the tray)
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "emulator/core/control_commands.h"
#include "emulator/host/host_client.h"
#include "platform/machine/machine_root.h"

namespace {

// Exit codes: 0 done, 1 failed, 2 usage, 3 an add, attach or detach that the
// machine could not record (its database locked, say) and that was undone.
constexpr int kNotTakenEffect = 3;

void usage(std::FILE* to) {
  std::fprintf(to, "usage: dune9x-devctl [--root DIR] COMMAND [ARGS...]\ncommands:\n%s",
               emulator::ControlCommandsUsage().c_str());
  std::fprintf(to, "kinds: enum connect available setdata getdata status info ids memread memwrite timeout\n");
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  std::string root_dir;
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    usage(stdout);
    return 0;
  }
  if (argc > 2 && std::string(argv[1]) == "--root") {
    root_dir = argv[2];
    first = 3;
    // A machine that is there: a mistyped folder must not become a new machine.
    std::error_code error;
    if (!std::filesystem::path(root_dir).is_absolute() || !std::filesystem::is_directory(root_dir, error)) {
      std::fprintf(stderr, "dune9x-devctl: no machine at '%s' (an existing folder, by its full path)\n",
                   root_dir.c_str());
      return 2;
    }
  }
  if (first >= argc) {
    usage(stderr);
    return 2;
  }
  std::string command;
  for (int i = first; i < argc; ++i) {
    if (!command.empty()) command += ' ';
    std::string word = argv[i];
    // The host runs in another folder: a folder to load is sent absolute.
    const std::string verb = argv[first];
    if (i == first + 2 && (verb == "load" || verb == "refill") && word != "synthetic") {
      word = std::filesystem::absolute(word).string();
    }
    command += word;
  }
  try {
    const platform::MachineRoot root = root_dir.empty() ? platform::MachineRoot::current() : platform::MachineRoot(root_dir);
    root.prepare();
    emulator::HostClient client(root.run_dir(), emulator::default_host_program());
    std::string reply;
    const emulator::CallResult result = client.control(command, reply);
    if (!result.ok) {
      std::fprintf(stderr, "dune9x-devctl: %s\n", reply.empty() ? "the device host cannot be reached" : reply.c_str());
      // An attach or detach that did not take effect: the device keeps its state.
      return result.error == EBUSY ? kNotTakenEffect : 1;
    }
    std::fputs(reply.c_str(), stdout);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dune9x-devctl: %s\n", e.what());
    return 1;
  }
}
